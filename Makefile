# Entry points; see README.md.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
# Fuzzing time per target: `make fuzz` runs each target this long, `make test` 10 seconds.
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 10
# The tests that run threads: the logger with its flush task.
TSAN_TESTS ?= platform/log/platform_log_test

.PHONY: all deps build lint test test-asan test-tsan test-fuzz fuzz fuzz-build demo bench clean

all: build

deps:
	scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# All tests: the normal build, then the same tests under AddressSanitizer and UBSan, the threaded
# tests under ThreadSanitizer, and a short run of every fuzz target.
test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure
	$(MAKE) lint
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-fuzz

# clang-format and the clang-tidy naming rules, over the configured normal build.
lint: build
	scripts/lint.sh $(BUILD)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEB_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEB_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(notdir $(TSAN_TESTS))
	set -e; for t in $(TSAN_TESTS); do \
	  echo "== $$t under ThreadSanitizer"; \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_BUILD)/$$t; \
	done

# libFuzzer needs clang and its runtime (compiler-rt).
fuzz-build:
	scripts/install-deps.sh clang libclang-rt-14-dev
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZEB_FUZZ=ON -DZEB_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TEST_SECONDS)

# The local demo: Keystone (password method), the fake IAM (access keys), a fake API server,
# generate-kubeconfig, kubectl through the exec entry.
demo: build
	scripts/demo.py --build $(BUILD)

# Start-up and throughput figures, side by side with reference programs (never part of the tests).
bench: build
	scripts/install-deps.sh hyperfine curl time valgrind strace
	bench/bench.py --build $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
