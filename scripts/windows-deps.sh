#!/usr/bin/env bash
# Builds the libraries of the Windows build with Debian's MinGW-w64 toolchain, as static
# libraries under BUILD/deps/prefix: Nettle, libyaml and yaml-cpp from Debian's own source
# packages, at the versions that the Linux build uses, and GoogleTest/GoogleMock from Debian's
# googletest sources (/usr/src/googletest); nlohmann-json is header-only and copied. A library
# already in the prefix is not built again; remove BUILD/deps to start over.
# Usage: scripts/windows-deps.sh [build-folder] [jobs]
#
# The sources come through apt-get source with an apt configuration of the build folder's own (its
# sources list, lists and cache), so that the system's apt settings stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=${1:-build-windows}
jobs=${2:-2}

# The Linux build's libraries, whose versions the Windows build takes, and the cross tools.
scripts/install-deps.sh g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 nsis zip dpkg-dev \
  m4 googletest

mkdir -p "$build"
build=$(cd "$build" && pwd)
deps=$build/deps
prefix=$deps/prefix
mkdir -p "$prefix/lib" "$prefix/include"
toolchain=$source_dir/cmake/x86_64-w64-mingw32.cmake
host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-gcc-ar-posix RANLIB=$host-gcc-ranlib-posix
# Paths of the build machine stay out of the libraries, as in the project's own objects.
export CFLAGS="-O2 -ffunction-sections -fdata-sections -ffile-prefix-map=$deps=."
export CXXFLAGS=$CFLAGS

# The private apt: Debian 12's source archive, signed by Debian's archive key.
apt=$deps/apt
apt_ready() { [ -f "$apt/apt.conf" ] && compgen -G "$apt/state/lists/*Sources*" >/dev/null; }
if ! apt_ready; then
  rm -rf "$apt"
  mkdir -p "$apt/sources.list.d" "$apt/preferences.d" "$apt/state/lists/partial" \
    "$apt/cache/archives/partial"
  key=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$apt/sources.list" <<EOF
deb-src [signed-by=$key] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$key] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$key] http://deb.debian.org/debian-security bookworm-security main
EOF
  cat >"$apt/apt.conf" <<EOF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::Etc::Parts "$apt/sources.list.d";
Dir::Etc::Preferences "$apt/preferences";
Dir::Etc::PreferencesParts "$apt/preferences.d";
Dir::State "$apt/state";
Dir::State::status "/var/lib/dpkg/status";
Dir::Cache "$apt/cache";
APT::Sandbox::User "root";
Acquire::Languages "none";
EOF
  APT_CONFIG=$apt/apt.conf apt-get update -qq
fi

# Runs a build step with its output in $deps/NAME.log, shown only when the step fails, and prints
# how long it took.
timed() {
  local name=$1 start=$SECONDS
  shift
  if ! "$@" >"$deps/$name.log" 2>&1; then
    tail -n 40 "$deps/$name.log" >&2
    echo "windows-deps: building $name failed; the whole output is in $deps/$name.log" >&2
    exit 1
  fi
  echo "windows-deps: $name built in $((SECONDS - start)) s"
}

# Unpacks the Debian source package of the installed binary package $1 into $deps/src and prints
# the source folder.
fetch_source() {
  local name version
  read -r name version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1")
  mkdir -p "$deps/src"
  if [ ! -d "$deps/src/.$name-$version" ]; then
    rm -rf "$deps/src/$name"-*
    (cd "$deps/src" && APT_CONFIG=$apt/apt.conf apt-get source -qq "$name=$version") >&2
    touch "$deps/src/.$name-$version"
  fi
  # The folder dpkg-source made: <name>-<upstream version without the Debian repack suffix>.
  compgen -G "$deps/src/$name-*/" | head -n 1 | sed 's:/$::'
}

build_nettle() {
  local src
  src=$(fetch_source nettle-dev)
  rm -rf "$deps/nettle"
  mkdir -p "$deps/nettle"
  # Only the hashes and MACs: the public-key half (hogweed) would need GMP.
  (cd "$deps/nettle" && "$src/configure" --host=$host --prefix="$prefix" --libdir="$prefix/lib" \
    --enable-static --disable-shared --disable-public-key --disable-documentation \
    --disable-openssl &&
    # Debian's patches leave configure newer than its inputs' stamps: nothing is regenerated.
    make -j "$jobs" AUTOCONF=: AUTOHEADER=: libnettle.a &&
    make AUTOCONF=: AUTOHEADER=: install-headers install-static install-pkgconfig)
}

build_libyaml() {
  local src
  src=$(fetch_source libyaml-dev)
  # A program that links the static library compiles with YAML_DECLARE_STATIC.
  cmake_build libyaml "$src" -DBUILD_TESTING=OFF
}

cmake_build() {
  local name=$1 src=$2
  shift 2
  rm -rf "$deps/$name"
  cmake -S "$src" -B "$deps/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZEB_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$deps/$name" -j "$jobs"
  cmake --install "$deps/$name"
}

build_yaml_cpp() {
  local src
  src=$(fetch_source libyaml-cpp-dev)
  cmake_build yaml-cpp "$src" -DYAML_BUILD_SHARED_LIBS=OFF -DYAML_CPP_BUILD_TESTS=OFF \
    -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF
}

build_googletest() {
  cmake_build googletest /usr/src/googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
}

[ -f "$prefix/lib/libnettle.a" ] || timed Nettle build_nettle
[ -f "$prefix/lib/libyaml.a" ] || timed libyaml build_libyaml
[ -f "$prefix/lib/libyaml-cpp.a" ] || timed yaml-cpp build_yaml_cpp
[ -f "$prefix/lib/libgtest.a" ] || timed GoogleTest build_googletest
if [ ! -f "$prefix/include/nlohmann/json.hpp" ]; then
  cp -r /usr/include/nlohmann "$prefix/include/"
  mkdir -p "$prefix/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
fi
