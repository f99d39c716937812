#!/usr/bin/env bash
# Checks the C and C++ sources against the checked-in .clang-format and .clang-tidy (naming).
# Usage: scripts/lint.sh BUILD_DIR   (a configured build directory with compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: no $build/compile_commands.json; configure the build first" >&2
  exit 1
fi
mapfile -t sources < <(git ls-files -- 'cmd/*.cpp' 'cmd/*.h' 'pkg/*.cpp' 'pkg/*.h' \
  'platform/*.cpp' 'platform/*.h' 'platform/*.c' 'fuzz/*.cpp' 'fuzz/*.h')
echo "== clang-format: ${#sources[@]} files"
clang-format --dry-run -Werror "${sources[@]}"
# clang-tidy reads each translation unit with the flags of the build; headers are checked through
# the files that include them.
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep -E '\.(cpp|c)$')
echo "== clang-tidy (naming): ${#units[@]} translation units"
run-clang-tidy -p "$build" -j "$(nproc)" -quiet "${units[@]/#/$PWD/}" > "$build/clang-tidy.log" 2>&1 || {
  grep -E "warning:|error:" "$build/clang-tidy.log" | sort -u | head -100
  echo "lint: clang-tidy found problems (full log: $build/clang-tidy.log)" >&2
  exit 1
}
if grep -qE "(warning|error):" "$build/clang-tidy.log"; then
  grep -E "warning:|error:" "$build/clang-tidy.log" | sort -u | head -100
  echo "lint: clang-tidy found problems (full log: $build/clang-tidy.log)" >&2
  exit 1
fi
# The Windows build's libstdc++ (g++ 12, no futex) waits in std::latch, std::barrier, the
# semaphores and std::atomic's wait by checking the value outside the lock of the condition
# variable that the notifier signals without taking it: a wake-up can be lost and the waiter sleeps
# for ever. Threads meet through a mutex and a condition variable instead.
if grep -nE '#include <(latch|barrier|semaphore)>|atomic(_flag)?_(wait|notify)' "${sources[@]}"; then
  echo "lint: std::latch, std::barrier, semaphores and atomic waits can hang the Windows build" >&2
  exit 1
fi
echo "lint: clean"
