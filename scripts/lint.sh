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
echo "lint: clean"
