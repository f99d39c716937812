#!/usr/bin/env bash
# Runs a command as on a machine without kubectl: in a mount namespace of its own, every kubectl
# on PATH is covered by /dev/null, which cannot be run. Nothing outside the command sees a change.
# Needs root (unshare -m).
# Usage: scripts/without-kubectl.sh COMMAND [ARG ...]     e.g. scripts/without-kubectl.sh make demo
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG ...]" >&2; exit 2; }
exec unshare -m --propagation private bash -c '
  set -euo pipefail
  IFS=: read -r -a dirs <<<"$PATH"
  for dir in "${dirs[@]}"; do
    if [ -x "$dir/kubectl" ]; then
      mount --bind /dev/null "$(readlink -f "$dir/kubectl")"
    fi
  done
  for dir in "${dirs[@]}"; do
    if [ -x "$dir/kubectl" ]; then
      echo "without-kubectl: $dir/kubectl can still be run" >&2
      exit 1
    fi
  done
  exec "$@"
' without-kubectl "$@"
