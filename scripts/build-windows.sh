#!/usr/bin/env bash
# Cross-builds the Windows program (build-windows/orveltax.exe, static, x86-64) and its tests with
# Debian's mingw-w64, and with --test runs the whole test suite under wine. libsquish and libpng
# are built once from Debian's source packages, googletest from /usr/src/googletest; all of it
# is kept in build-windows/deps, so that a second run only rebuilds the program.
set -euo pipefail
cd "$(dirname "$0")/.."
run_tests=false
[[ ${1:-} == --test ]] && run_tests=true

scripts/install-deps.sh g++-mingw-w64-x86-64-posix wine wine64 libz-mingw-w64-dev googletest libstb-dev dpkg-dev
root=$PWD
build=$root/build-windows
deps=$build/deps
mkdir -p "$deps"

# A private APT configuration with source entries for the machine's own mirrors: the machine's
# sources and lists stay as they are.
apt_config() {
  local apt=$deps/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -e $file ]] || continue
    sed -E 's/^Types:.*/Types: deb deb-src/' "$file" >"$apt/sources.list.d/$(basename "$file")"
  done
  if [[ -f /etc/apt/sources.list ]]; then
    sed -nE 's/^deb (.*)/deb-src \1/p' /etc/apt/sources.list >"$apt/sources.list.d/machine.list"
  fi
  cat >"$apt/apt.conf" <<CONF
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt/sources.list.d";
CONF
  export APT_CONFIG=$apt/apt.conf
  if [[ ! -f $apt/updated ]]; then
    apt-get update -qq
    touch "$apt/updated"
  fi
}

# Unpacks a Debian source package into deps/src and prints its folder. The version the Linux
# build links comes first, so both builds use the same code; then the others newest first, as a
# mirror may list a version whose files it no longer holds.
fetch_source() {
  local package=$1 installed_binary=$2
  local found
  found=$(find "$deps/src" -maxdepth 1 -type d -name "$package-[0-9]*" 2>/dev/null | head -1)
  if [[ -n $found ]]; then echo "$found"; return; fi
  apt_config
  local installed versions version
  installed=$(dpkg-query -W -f='${source:Version}' "$installed_binary" 2>/dev/null || true)
  versions=$( { [[ -n $installed ]] && echo "$installed"
                apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -urV; } | awk '!seen[$0]++')
  mkdir -p "$deps/src"
  for version in $versions; do
    if (cd "$deps/src" && apt-get source -qq "$package=$version" >/dev/null 2>&1); then
      find "$deps/src" -maxdepth 1 -type d -name "$package-[0-9]*" | head -1
      return
    fi
    echo "  $package $version: not to be had, trying the next version" >&2
  done
  echo "No source of $package could be fetched" >&2
  exit 1
}

jobs=$(nproc)
prefix=$deps/prefix
# Built again whenever the recipe changes (or the Linux build's versions of the libraries do). A
# copy outside the work tree lets a fresh clone on the same machine, as CI's is, skip the build.
recipe=$( { cat cmake/windows-deps/* cmake/mingw-w64-x86_64.cmake; dpkg-query -W libpng-dev libsquish-dev; } |
  sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/orveltax/windows-libraries-$recipe
if [[ $(cat "$prefix/built" 2>/dev/null) != "$recipe" && $(cat "$cache/built" 2>/dev/null) == "$recipe" ]]; then
  rm -rf "$prefix"
  cp -a "$cache" "$prefix"
fi
if [[ $(cat "$prefix/built" 2>/dev/null) != "$recipe" ]]; then
  rm -rf "$prefix" "$deps/build"
  echo "== Windows libraries (once)"
  squish=$(fetch_source libsquish libsquish-dev)
  png=$(fetch_source libpng1.6 libpng-dev)
  cmake -S cmake/windows-deps -B "$deps/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DSQUISH_SOURCE="$squish" -DPNG_SOURCE="$png" \
    -DGTEST_SOURCE=/usr/src/googletest -DSTB_INCLUDE_DIR=/usr/include/stb >/dev/null
  cmake --build "$deps/build" -j "$jobs" -- --no-print-directory --quiet >"$deps/build.log" 2>&1 ||
    { tail -40 "$deps/build.log"; exit 1; }
  cmake --install "$deps/build" >/dev/null
  echo "$recipe" >"$prefix/built"
  if mkdir -p "$(dirname "$cache")" 2>/dev/null; then
    rm -rf "$cache.partial" && cp -a "$prefix" "$cache.partial" && rm -rf "$cache" && mv "$cache.partial" "$cache" || true
  fi
fi

# Wine's own prefix, made once: a run never touches the user's ~/.wine. The build runs the test
# program under wine too, to list its tests.
wineprefix=$build/wine
[[ -f $wineprefix/made ]] || echo "== Wine prefix (once)"
source cmake/wine-session.sh
wine_session_start "$wineprefix"
trap wine_session_end EXIT
touch "$wineprefix/made"

echo "== Windows build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DORVELTAX_WINDOWS_DEPS="$prefix" -DORVELTAX_WINE_PREFIX="$wineprefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" -- --no-print-directory --quiet

if $run_tests; then
  echo "== Windows tests, under wine"
  # Three at a time per core: under wine a test mostly waits for the processes it starts.
  (cd "$build" && ctest --output-on-failure -j "$((jobs * 3))" --timeout 120)
fi
