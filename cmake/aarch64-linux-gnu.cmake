# Cross-build for 64-bit Arm with Debian's cross toolchain (g++-aarch64-linux-gnu) and the arm64
# libraries installed through multiarch; ZEB_ARM64_SYSROOT may hold arm64 packages unpacked by
# hand (those that cannot be installed beside their amd64 build). Programs built here, the tests
# and the page generator among them, run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(ZEB_ARM64_SYSROOT "" CACHE PATH "Folder with arm64 packages unpacked by hand")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEB_ARM64_SYSROOT)
set(CMAKE_FIND_ROOT_PATH ${ZEB_ARM64_SYSROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(ZEB_ARM64_SYSROOT)
  include_directories(SYSTEM ${ZEB_ARM64_SYSROOT}/usr/include)
endif()

# The arm64 C library installed through multiarch (libc6:arm64) serves at run time: its dynamic
# loader is /lib/ld-linux-aarch64.so.1, where qemu finds it. The cross toolchain's own copy
# (qemu-aarch64 -L /usr/aarch64-linux-gnu) would pair its loader with the multiarch libc.so.6
# when the two versions differ, and threads then never start.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
