#!/usr/bin/env bash
# Runs the Linux program and the Windows program (under wine) on the same inputs, one case at a
# time in fresh copies of the same folder, and compares every file either leaves behind byte for
# byte, every exit status, and their output (line ends aside). One case runs in folders named
# "Jörg" and "テクスチャ". --large adds a container with levels past 2 GiB, as a sparse file.
set -euo pipefail
cd "$(dirname "$0")/.."
large=false
[[ ${1:-} == --large ]] && large=true
root=$PWD
linux=$root/build-release
windows=$root/build-windows
if [[ ! -x $linux/orveltax || ! -x $linux/make_sample_container ]]; then
  scripts/install-deps.sh
  cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$linux" -j "$(nproc)" --target orveltax make_sample_container -- --no-print-directory --quiet
fi
[[ -f $windows/orveltax.exe ]] || scripts/build-windows.sh
source cmake/wine-session.sh
wine_session_start "$windows/wine"

work=$(mktemp -d)
trap 'wine_session_end; rm -rf "$work"' EXIT
echo "== The Linux and the Windows program on the same inputs"

# The inputs: a table with every type, sample containers for it, and images exported from them
# by the Linux program (so the imports below take images the containers did not come from).
base=$work/base
mkdir -p "$base" "$work/prepare"
cat >"$base/orveltax.cfg" <<'TABLE'
d1.igb,DXT1,64,64,128,32,32,2176,16,16,2688,8,8,2816.
e1.igb,DXT1,64,64,128,32,32,2176,16,16,2688,8,8,2816.
n1.igb,-DXT1,64,64,128,32,32,2176,16,16,2688.
d3.igb,DXT3,64,64,100,32,32,4196.
n3.igb,-DXT3,64,64,100,32,32,4196.
d5.igb,DXT5,64,64,60,32,32,4156,16,16,5180,8,8,5436,4,4,5500.
argb.igb,ARGB,32,32,40.
ragb.igb,RAGB,32,32,40.
テクスチャ.igb,DXT5,64,64,60,32,32,4156.
big.igb,DXT1,64,64,2147483700,32,32,2147485748.
off5.igb,DXT5,64,64,61,32,32,4157,16,16,5181.
TABLE
for name in d1 e1 n1 d3 n3 d5 argb ragb テクスチャ; do
  "$linux/make_sample_container" "$base/orveltax.cfg" "$name.igb" "$base/$name.igb" >/dev/null
done
cp "$linux/orveltax" "$work/prepare/orveltax"
cp "$base/orveltax.cfg" "$base"/*.igb "$work/prepare/"
(cd "$work/prepare" && for name in d5 ragb n1 e1; do ./orveltax "$name.igb" >/dev/null 2>&1; done)
cp "$work/prepare/d5.64x64.bmp" "$base/edited.bmp"      # 64x64, for the compressed imports
cp "$work/prepare/d5.32x32.bmp" "$base/small.bmp"       # the wrong size for them: refused
cp "$work/prepare/ragb.bmp" "$base/edited32.bmp"        # 32x32 32-bit, for the raw imports
cp "$work/prepare/e1.igb.dds" "$base/exported.dds"      # a DDS for a DDS import into d1
cp "$work/prepare/n1.igb.dds" "$base/fewer-levels.dds"  # one level short for d1: refused
cp "$work/prepare/d5.64x64.bmp" "$base/Jörg.bmp"
printf 'not in the table' >"$base/unlisted.igb"
cp "$base/d5.igb" "$base/off5.igb"                      # listed one byte off: -check refuses it

if $large; then
  # The level data of a small container, put past 2 GiB into a file that is mostly a hole.
  echo "big-source.igb,DXT1,64,64,0,32,32,2048." >"$work/big.cfg"
  "$linux/make_sample_container" "$work/big.cfg" big-source.igb "$work/big-source.igb" >/dev/null
  truncate -s 2147486300 "$work/big.igb"
  dd if="$work/big-source.igb" of="$work/big.igb" bs=1 seek=2147483700 conv=notrunc status=none
fi

passed=0
failed=0
status_of() {  # the exit status as a meaning: an abort reads 134 on Linux and 3 on Windows
  case "$1:$2" in
    linux:134 | windows:3) echo abort ;;
    *) echo "$2" ;;
  esac
}

# compare NAME FOLDER ARGUMENTS...: runs both programs in a copy of the inputs, in FOLDER (the
# program and its table sit in the copy's top folder, the inputs in FOLDER below it).
compare() {
  local name=$1 folder=$2
  shift 2
  local platform here problems=()
  declare -A status
  for platform in linux windows; do
    here=$work/$name/$platform
    mkdir -p "$here/$folder"
    cp "$base/orveltax.cfg" "$here/"
    cp "$base"/*.igb "$base"/*.bmp "$base"/*.dds "$here/$folder/"
    [[ $name == large-* ]] && cp --sparse=always "$work/big.igb" "$here/$folder/"
    local up=.
    [[ $folder != . ]] && up=$(realpath --relative-to="$here/$folder" "$here")
    set +e
    if [[ $platform == linux ]]; then
      cp "$linux/orveltax" "$here/orveltax"
      # (the shell's own note of an abort goes nowhere: the status tells it)
      (cd "$here/$folder" && "$up/orveltax" "$@" </dev/null >"$work/$name/$platform.out" 2>"$work/$name/$platform.err") 2>/dev/null
    else
      cp "$windows/orveltax.exe" "$here/orveltax.exe"
      (cd "$here/$folder" && "$root/cmake/wine-run.sh" "$WINEPREFIX" "$up/orveltax.exe" "$@" </dev/null >"$work/$name/$platform.out" 2>"$work/$name/$platform.err")
    fi
    status[$platform]=$(status_of "$platform" "$?")
    set -e
    rm "$here/orveltax" "$here/orveltax.exe" 2>/dev/null || true
    sed -i 's/\r$//' "$work/$name/$platform.out" "$work/$name/$platform.err"
  done
  [[ ${status[linux]} == "${status[windows]}" ]] || problems+=("exit status ${status[linux]} on Linux, ${status[windows]} on Windows")
  local files
  if ! files=$(diff -r -q "$work/$name/linux" "$work/$name/windows" 2>&1); then problems+=("$files"); fi
  cmp -s "$work/$name/linux.out" "$work/$name/windows.out" || problems+=("standard output differs")
  cmp -s "$work/$name/linux.err" "$work/$name/windows.err" || problems+=("standard error differs")
  local count
  count=$(find "$work/$name/linux" -type f | wc -l)
  if ((${#problems[@]} == 0)); then
    passed=$((passed + 1))
    printf '  same: %-24s exit %-5s %2d files  orveltax %s\n' "$name" "${status[linux]}" "$count" "$*"
  else
    failed=$((failed + 1))
    printf '  DIFFERENT: %s (orveltax %s)\n' "$name" "$*"
    printf '    %s\n' "${problems[@]}"
    diff "$work/$name/linux.out" "$work/$name/windows.out" | head -10 | sed 's/^/    /' || true
  fi
  rm -rf "${work:?}/$name"
}

for mode in -xdds -xbmp -xpng -xxbmp +xxbmp; do
  for name in d1 n1 d3 n3 d5; do compare "export$mode-$name" . "$mode" "$name.igb"; done
done
compare export-argb . argb.igb
compare export-ragb . ragb.igb
compare export-xpng-ragb . -xpng ragb.igb
compare import-bmp-d1 . d1.igb edited.bmp
compare import-bmp-n1 . n1.igb edited.bmp
compare import-bmp-n1-kept . -d n1.igb edited.bmp
compare import-bmp-d3 . d3.igb edited.bmp
compare import-bmp-n3 . -d n3.igb edited.bmp
compare import-bmp-d5 . d5.igb edited.bmp
compare import-dds-d1 . d1.igb exported.dds
compare refused-dds-import . d1.igb fewer-levels.dds
compare import-argb . argb.igb edited32.bmp
compare import-ragb . ragb.igb edited32.bmp
compare find . -find d3.igb
compare add . -add new.igb "new.igb,DXT5,128,128,0x40."
compare add-replaces . -add d1.igb "d1.igb,DXT1,32,32,128."
compare missing-entry . unlisted.igb
compare missing-container . absent.igb
compare refused-import . d1.igb small.bmp
compare refused-raw-import . argb.igb edited.bmp
compare scan-d1 . -scan d1.igb
compare scan-d5 . -scan d5.igb
compare check-d5 . -check d5.igb
compare check-argb . -check argb.igb
compare check-off-by-one . -check off5.igb
compare usage . -h d1.igb
compare non-ascii-export "Jörg/テクスチャ" テクスチャ.igb
compare non-ascii-import "Jörg/テクスチャ" -d テクスチャ.igb Jörg.bmp
compare non-ascii-find "Jörg/テクスチャ" -find テクスチャ.igb
if $large; then
  compare large-export . big.igb
  compare large-import . big.igb edited.bmp
fi
echo "platforms: $passed passed, $failed failed"
((failed == 0))
