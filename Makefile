# Entry points; see README.md.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
CLANG_BUILD ?= build-clang
RELEASE_BUILD ?= build-release
PACKAGE_BUILD ?= build-package
ARM64_BUILD ?= build-arm64
WINDOWS_BUILD ?= build-windows
JOBS ?= $(shell nproc)
# Fuzzing time per target: `make fuzz` runs each target this long from a new random seed, `make
# test` 10 seconds from a fixed one.
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 10
FUZZ_TEST_SEED ?= 1
# The tests that run threads: the logger with its flush task.
TSAN_TESTS ?= platform/platform_test
TSAN_FILTER ?= LogTest.*:LogFileTest.*:FormatHeaderTest.*

.PHONY: all deps build lint test test-release test-clang test-asan test-tsan test-fuzz fuzz \
	fuzz-build demo bench package install uninstall cross-arm64 windows clean

all: build

deps:
	scripts/install-deps.sh

# WERROR=ON makes every compiler warning an error; `make test` (and so CI) builds that way. Each
# build folder keeps the setting it was configured with until WERROR names another (a new folder:
# OFF), since a change rebuilds everything.
WERROR ?=
WERROR_OPTION = $(WERROR:%=-DZEB_WERROR=%)
CONFIGURE_BUILD = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR_OPTION)

# A new build folder is configured here; after that ninja configures it again by itself when a
# CMakeLists.txt or the checked-out commit changes, so a build with nothing changed does nothing.
build: deps
	@if [ ! -f $(BUILD)/build.ninja ] || { [ -n "$(WERROR)" ] && \
	    ! grep -qx 'ZEB_WERROR:BOOL=$(WERROR)' $(BUILD)/CMakeCache.txt; }; then \
	  echo '$(CONFIGURE_BUILD)'; $(CONFIGURE_BUILD); \
	fi
	cmake --build $(BUILD) -j $(JOBS)

# CTest lists the unit tests that were skipped, but counts an end-to-end file as passed when some
# of its cases were skipped: those cases are named from its log.
SHOW_SKIPPED_CASES = grep -h " \.\.\. skipped '" $(BUILD)/Testing/Temporary/LastTest.log | \
  { if read -r line; then echo "End-to-end cases that did not run:"; \
    { echo "$$line"; cat; } | sed 's/^ */  /'; fi; }

# All tests, every build without a warning: the normal build, Release builds with GCC (as the
# package is built) and with clang, then the same tests under AddressSanitizer and UBSan, the
# threaded tests under ThreadSanitizer, a short run of every fuzz target, and the Windows build
# with its tests under Wine.
test:
	$(MAKE) build WERROR=ON
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure
	@$(SHOW_SKIPPED_CASES)
	scripts/lint.sh $(BUILD)
	$(MAKE) test-release WERROR=ON
	$(MAKE) test-clang WERROR=ON
	$(MAKE) test-asan WERROR=ON
	$(MAKE) test-tsan WERROR=ON
	$(MAKE) test-fuzz WERROR=ON
	$(MAKE) windows WINDOWS_TESTS_EXCLUDE='^($(subst $(space),|,$(strip $(WINDOWS_WINE_FAILURES))))$$'

# Release with GCC, the compiler and build type of `make package`, and its unit tests.
test-release: deps
	CC=gcc CXX=g++ cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  $(WERROR_OPTION)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	ctest --test-dir $(RELEASE_BUILD) -j $(JOBS) --output-on-failure -E '^e2e\.'

# Release (the packagers' build type) with clang, and its unit tests.
test-clang: deps
	scripts/install-deps.sh clang
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  $(WERROR_OPTION)
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	ctest --test-dir $(CLANG_BUILD) -j $(JOBS) --output-on-failure -E '^e2e\.'

# clang-format and the clang-tidy naming rules, over the configured normal build.
lint:
	@test -f $(BUILD)/compile_commands.json || $(MAKE) build
	scripts/lint.sh $(BUILD)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEB_SANITIZE=ON \
	  $(WERROR_OPTION)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

# Run without CTest, so bounded here: a hang fails the run after 10 minutes.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEB_TSAN=ON \
	  $(WERROR_OPTION)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(notdir $(TSAN_TESTS))
	set -e; for t in $(TSAN_TESTS); do \
	  echo "== $$t under ThreadSanitizer"; \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 timeout 600 $(TSAN_BUILD)/$$t \
	    --gtest_filter='$(TSAN_FILTER)'; \
	done

# libFuzzer needs clang and its runtime (compiler-rt).
fuzz-build:
	scripts/install-deps.sh clang libclang-rt-14-dev
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZEB_FUZZ=ON -DZEB_TESTS=OFF $(WERROR_OPTION)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TEST_SECONDS) $(FUZZ_TEST_SEED)

# The local demo: Keystone (password method), the fake IAM (access keys), a fake API server,
# generate-kubeconfig, kubectl through the exec entry.
demo: build
	scripts/demo.py --build $(BUILD)

# Start-up and throughput figures, side by side with reference programs (never part of the tests).
bench: build
	scripts/install-deps.sh hyperfine curl time valgrind strace
	bench/bench.py --build $(BUILD)
	bench/secret_stores.py --build $(BUILD)

# The Debian package, built from a clean Release build under /usr, then checked by lintian. The
# build date is the commit's date unless SOURCE_DATE_EPOCH says otherwise (cmake/BuildStamp.cmake).
# lintian's temporary files (it leaves some behind) go into a folder of the build that is removed
# after it; it checks only this package, made here, so running it as root is safe.
package: deps
	scripts/install-deps.sh lintian
	rm -rf $(PACKAGE_BUILD)
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEB_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	rm -rf $(PACKAGE_BUILD)/lintian-tmp && mkdir $(PACKAGE_BUILD)/lintian-tmp
	status=0; TMPDIR=$(abspath $(PACKAGE_BUILD))/lintian-tmp lintian --allow-root --fail-on error \
	  $(PACKAGE_BUILD)/zeb-iam-authenticator_*.deb || status=$$?; \
	  rm -rf $(PACKAGE_BUILD)/lintian-tmp; exit $$status
	@ls $(PACKAGE_BUILD)/zeb-iam-authenticator_*.deb

# Installs the normal build under PREFIX (default /usr/local), the program stripped of its
# debugging information. CMake records the files in install_manifest.txt; the folders that the
# install made are recorded beside it, so that `make uninstall` leaves PREFIX as it was.
PREFIX ?= /usr/local
INSTALL_FOLDERS = $(BUILD)/install_folders.txt
install: build
	{ find $(PREFIX) -type d 2>/dev/null || true; } | LC_ALL=C sort > $(INSTALL_FOLDERS).before
	cmake --install $(BUILD) --prefix $(PREFIX) --strip
	{ find $(PREFIX) -type d | LC_ALL=C sort | LC_ALL=C comm -13 $(INSTALL_FOLDERS).before -; \
	  cat $(INSTALL_FOLDERS) 2>/dev/null || true; } | LC_ALL=C sort -u > $(INSTALL_FOLDERS).new
	mv $(INSTALL_FOLDERS).new $(INSTALL_FOLDERS) && rm -f $(INSTALL_FOLDERS).before

# Removes what `make install` put there: its files, then the folders it made, deepest first,
# where they are empty.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || \
	  { echo "$(BUILD)/install_manifest.txt is missing: nothing installed from $(BUILD)" >&2; exit 1; }
	xargs -r -d '\n' rm -f < $(BUILD)/install_manifest.txt
	if [ -f $(INSTALL_FOLDERS) ]; then \
	  LC_ALL=C sort -r $(INSTALL_FOLDERS) | xargs -r -d '\n' rmdir --ignore-fail-on-non-empty; \
	fi
	rm -f $(BUILD)/install_manifest.txt $(INSTALL_FOLDERS)

# Cross-build for arm64 with Debian's cross toolchain and the arm64 libraries (multiarch), then
# run --version and the unit tests under qemu-user. Not part of `make test`.
cross-arm64:
	scripts/cross-arm64.sh $(ARM64_BUILD) $(JOBS)

# The Windows build with Debian's MinGW-w64 toolchain: zeb-iam-authenticator.exe, a zip and an
# installer in $(WINDOWS_BUILD)/, then the Windows tests under Wine, but those that
# WINDOWS_TESTS_EXCLUDE matches (a CTest regular expression).
WINDOWS_TESTS_EXCLUDE ?=
# Unit tests that cannot run under Wine: `make test` leaves them out of the Windows run. None now;
# the tests that set and read modes do so through the file layer, which on Windows sets and reads
# the DACL.
WINDOWS_WINE_FAILURES =
empty :=
space := $(empty) $(empty)
windows:
	scripts/windows.sh $(WINDOWS_BUILD) $(JOBS) \
	  $(if $(WINDOWS_TESTS_EXCLUDE),-E '$(WINDOWS_TESTS_EXCLUDE)')

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) $(CLANG_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) \
	  $(PACKAGE_BUILD) $(ARM64_BUILD) $(WINDOWS_BUILD) build-downloads
