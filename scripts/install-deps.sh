#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, when any is missing.
# Usage: scripts/install-deps.sh [extra-package ...]
#
# apt refuses to run while another package manager holds its locks, as the automatic updates of a
# new machine often do for minutes: the script waits for them, up to ZEB_APT_LOCK_WAIT seconds
# (default 600) in all, saying which lock and which process it waits for.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make clang-format clang-tidy
  libgtest-dev libgmock-dev
  nlohmann-json3-dev libyaml-cpp-dev libyaml-dev nettle-dev
  libcurl4-openssl-dev libcurl4
  python3 openssl ca-certificates
  man-db zsh
  python3-keystone python3-kubernetes
  libsecret-1-dev libsecret-1-0 gnome-keyring dbus-daemon dbus-bin python3-dbus python3-gi
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

wait_seconds=${ZEB_APT_LOCK_WAIT:-600}
if ! [[ $wait_seconds =~ ^[0-9]+$ ]]; then
  echo "install-deps: ZEB_APT_LOCK_WAIT must be a number of seconds: '$wait_seconds'" >&2
  exit 1
fi
# SECONDS ticks with the wall clock's whole seconds, so the first tick may come at once: one more
# keeps the wait at least as long as the bound.
deadline=$((SECONDS + wait_seconds + 1))
# ZEB_APT_LOCKS replaces the list for the script's own tests.
read -r -a locks <<<"${ZEB_APT_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock}"

# Prints "process PID (NAME)" of a process that holds a lock on the file, nothing when none does.
# /proc/locks names the file by device and inode ("1: POSIX ADVISORY WRITE 1234 fe:00:5678 0 EOF",
# device numbers in hex); a process waiting for a lock has "->" in the second field.
lock_holder() {
  local major minor ino _n kind _adv _mode pid id _rest dmaj dmin dino name
  read -r major minor ino < <(stat -L -c '%Hd %Ld %i' "$1" 2>/dev/null) || return 0
  while read -r _n kind _adv _mode pid id _rest; do
    [ "$kind" != "->" ] || continue
    IFS=: read -r dmaj dmin dino <<<"$id"
    if [ "$dino" = "$ino" ] && ((16#$dmaj == major && 16#$dmin == minor)); then
      if [ "$pid" -gt 0 ] 2>/dev/null; then
        name=$(cat "/proc/$pid/comm" 2>/dev/null) || name="gone"
        echo "process $pid ($name)"
      else
        echo "an open file description"
      fi
      return 0
    fi
  done </proc/locks
}

# Prints "LOCK HOLDER" for the first lock that is held, nothing when none is.
held_lock() {
  local lock holder
  for lock in "${locks[@]}"; do
    holder=$(lock_holder "$lock")
    if [ -n "$holder" ]; then
      echo "$lock $holder"
      return 0
    fi
  done
}

wait_for_locks() {
  local lock holder said="" found
  while :; do
    # /proc/locks is read in pieces, and a lock table that changes meanwhile (other programs
    # taking and dropping locks) can hide an entry from one reading: the locks are free only when
    # two readings find none held.
    found=$(held_lock)
    [ -n "$found" ] || found=$(held_lock)
    [ -n "$found" ] || return 0
    lock=${found%% *}
    holder=${found#* }
    if ((SECONDS >= deadline)); then
      echo "install-deps: $lock is still held by $holder after waiting ${wait_seconds} s;" \
        "run this again when that package manager has finished" >&2
      exit 1
    fi
    if [ "$lock $holder" != "$said" ]; then
      echo "Waiting for $lock, held by $holder (at most ${wait_seconds} s in all)..." >&2
      said="$lock $holder"
    fi
    sleep 1
  done
}

# apt itself waits for the dpkg locks as long as the bound allows, should another package manager
# take them between the check and the call.
apt_get() {
  wait_for_locks
  local left=$((deadline - SECONDS))
  ((left <= wait_seconds)) || left=$wait_seconds
  $SUDO apt-get -o DPkg::Lock::Timeout=$((left > 0 ? left : 0)) "$@"
}

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
