#!/usr/bin/env bash
# Runs a Windows program under Wine (64-bit), in the Wine prefix WINEPREFIX (or the one given by --prefix),
# which is made on first use. Wine's own messages are off unless WINEDEBUG says otherwise.
# Usage: scripts/wine-run.sh [--prefix FOLDER] PROGRAM [ARG ...]
set -euo pipefail
if [ "${1:-}" = --prefix ]; then
  export WINEPREFIX=$2
  shift 2
fi
: "${WINEPREFIX:?wine-run: set WINEPREFIX or give --prefix FOLDER}"
export WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: the prefix is made without asking to download them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/.ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # One process makes the prefix; the others wait for it. The registry is on disk only once the
  # prefix's wineserver has ended.
  flock "$WINEPREFIX.lock" bash -c '
    set -e
    [ -f "$WINEPREFIX/.ready" ] && exit 0
    wine wineboot --init >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log" >&2; exit 1; }
    wineserver -w
    touch "$WINEPREFIX/.ready"'
fi
exec wine "$@"
