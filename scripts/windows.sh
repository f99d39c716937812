#!/usr/bin/env bash
# The Windows build: the libraries (scripts/windows-deps.sh), zeb-iam-authenticator.exe, its zip
# and installer, then the Windows tests under Wine, with a warm wineserver in a Wine prefix of the
# build folder's own, stopped at the end.
# Usage: scripts/windows.sh [build-folder] [jobs] [ctest arguments ...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
jobs=${2:-2}
shift $(($# < 2 ? $# : 2))

scripts/windows-deps.sh "$build" "$jobs"
build=$(cd "$build" && pwd)
# A build folder keeps its settings: ninja configures it again by itself when a CMakeLists.txt or
# the checked-out commit changes.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEB_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/x86_64-w64-mingw32.cmake" \
    -DZEB_WINDOWS_PREFIX="$build/deps/prefix"
fi
cmake --build "$build" -j "$jobs"

export WINEPREFIX=$build/wine
stop_wineserver() { wineserver -k 2>/dev/null || true; }
trap stop_wineserver EXIT
# A start of Wine now and then ends at once with no output and no program run (seen about once in
# a few hundred starts under load, the first start in a new prefix among them): a step of this
# script is run once more, as each test is below, and one that fails twice fails the run.
twice() { "$@" || { echo "windows.sh: '$*' failed; once more" >&2; "$@"; }; }
# Makes the prefix on first use; the server that this run started then gives way to a persistent
# one, which each test's start of Wine finds running.
twice scripts/wine-run.sh cmd /c exit 0
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
# Its output is nobody's: a pipe it held open would keep a reader of this script waiting.
twice wineserver -p </dev/null >/dev/null 2>&1
# The prefix's services start with the first program and run as long as the server. Started
# here, they hold none of a test's output streams, whose end CTest waits for.
twice scripts/wine-run.sh cmd /c exit 0 </dev/null >/dev/null 2>&1
exe=$build/cmd/zeb-iam-authenticator.exe
twice scripts/wine-run.sh "$exe" --version
ctest --test-dir "$build" -j "$jobs" --output-on-failure --repeat until-pass:2 "$@"
ls -l "$exe" "$build"/zeb-iam-authenticator-*.zip "$build"/zeb-iam-authenticator-*-setup.exe
