#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, when any is missing.
# Usage: scripts/install-deps.sh [extra-package ...]
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make clang-format clang-tidy lld-16
  libgtest-dev libgmock-dev
  nlohmann-json3-dev libyaml-cpp-dev libyaml-dev nettle-dev
  libcurl4-openssl-dev libcurl4
  python3 openssl ca-certificates
  man-db zsh
  python3-keystone python3-kubernetes
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
