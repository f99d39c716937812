#!/usr/bin/env bash
# Builds for arm64 with Debian's cross toolchain, then runs --version and the unit tests under
# qemu-user. Usage: scripts/cross-arm64.sh [build-folder] [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-arm64}
jobs=${2:-2}

# The arm64 builds of the libraries in install-deps.sh that have one (nlohmann-json is
# architecture-independent), libcurl for the tests of the HTTP transport, and the C library,
# whose dynamic loader runs the programs under qemu.
libs=(libgtest-dev libgmock-dev libyaml-cpp-dev libyaml-dev nettle-dev libcurl4-openssl-dev libcurl4
  libc6)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
  $SUDO apt-get update -qq
fi
scripts/install-deps.sh g++-aarch64-linux-gnu qemu-user file

# A package that is Multi-Arch "same" installs beside its amd64 build; any other one would
# replace the amd64 build that the native builds need, so it is unpacked into the build folder.
sysroot="$PWD/$build/sysroot"
multiarch=()
unpack=()
for p in "${libs[@]}"; do
  info=$(apt-cache show --no-all-versions "$p:arm64")
  if grep -qx 'Multi-Arch: same' <<<"$info"; then
    dpkg-query -W -f='${Status}' "$p:arm64" 2>/dev/null | grep -q "install ok installed" ||
      multiarch+=("$p:arm64")
  else
    unpack+=("$p:arm64")
  fi
done
if [ ${#multiarch[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  # --no-remove: stop rather than take away anything installed.
  $SUDO apt-get install -y -qq --no-install-recommends --no-remove "${multiarch[@]}"
fi
# libsecret is loaded at run time: the build needs only its headers and GLib's (glibconfig.h is
# the architecture's own), unpacked rather than installed with all that GLib's -dev package pulls.
unpack+=(libsecret-1-dev:arm64 libglib2.0-dev:arm64)
rm -rf "$sysroot" "$build/debs"
mkdir -p "$sysroot" "$build/debs"
for p in "${unpack[@]}"; do
  (cd "$build/debs" && apt-get download -qq "$p")
done
for deb in "$build"/debs/*.deb; do
  [ -e "$deb" ] && dpkg-deb -x "$deb" "$sysroot"
done

export PKG_CONFIG_LIBDIR=/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DZEB_ARM64_SYSROOT="$sysroot"
cmake --build "$build" -j "$jobs"

binary="$build/cmd/zeb-iam-authenticator"
file "$binary"
qemu-aarch64 "$binary" --version
# The end-to-end tests run the binary directly and need the native build: only the unit tests.
ctest --test-dir "$build" -j "$jobs" --output-on-failure -E '^e2e\.'
