#!/usr/bin/env bash
# Makes the two packages a modder downloads, in dist/:
#   orveltax-VERSION-windows-x64.zip   orveltax.exe, orveltax.cfg, README.txt (CRLF line ends)
#   orveltax-VERSION-linux-x64.tar.gz  orveltax, orveltax.cfg, README
# each holding one folder of its own name, then unpacks each elsewhere and runs the example table's
# first line there: the program must find its table beside itself and export and import.
# VERSION is the project's version in CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh zip unzip binutils-mingw-w64-x86-64
version=$(sed -nE 's/^project\(orveltax VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "No version in CMakeLists.txt" >&2; exit 1; }
jobs=$(nproc)

echo "== Linux program, its libraries linked in"
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DORVELTAX_STATIC_LIBS=ON -DORVELTAX_TESTS=OFF >/dev/null
cmake --build build-package -j "$jobs" --target orveltax make_sample_container -- --no-print-directory --quiet
scripts/build-windows.sh

work=$(mktemp -d)
source cmake/wine-session.sh
wine_session_start "$root/build-windows/wine"
trap 'wine_session_end; rm -rf "$work"' EXIT
mkdir -p dist
linux=orveltax-$version-linux-x64
windows=orveltax-$version-windows-x64

mkdir -p "$work/$linux" "$work/$windows"
strip -o "$work/$linux/orveltax" build-package/orveltax
cp example/orveltax.cfg "$work/$linux/orveltax.cfg"
cp README.md "$work/$linux/README"
x86_64-w64-mingw32-strip -o "$work/$windows/orveltax.exe" build-windows/orveltax.exe
# The table and the README with Windows line ends, for Notepad.
sed 's/\r*$/\r/' example/orveltax.cfg >"$work/$windows/orveltax.cfg"
sed 's/\r*$/\r/' README.md >"$work/$windows/README.txt"
rm -f "dist/$linux.tar.gz" "dist/$windows.zip"
tar -C "$work" --owner=0 --group=0 -czf "dist/$linux.tar.gz" "$linux"
(cd "$work" && zip -qrX "$root/dist/$windows.zip" "$windows")

echo "== Each package unpacked and run"
check() {  # check FOLDER RUNNER PROGRAM: the example's first container exported and imported back
  local folder=$1 runner=$2 program=$3
  "$root/build-package/make_sample_container" "$folder/orveltax.cfg" 1203.igb "$folder/1203.igb" >/dev/null
  (
    cd "$folder"
    $runner "./$program" -find 1203.igb >find.out 2>/dev/null
    grep -q '^cfg_type' find.out
    $runner "./$program" 1203.igb >/dev/null 2>&1
    [[ -s 1203.igb.dds && -s 1203.512x512.bmp ]]
    $runner "./$program" 1203.igb 1203.igb.dds >/dev/null 2>&1
    cmp -s 1203.igb 1203.igb.bak
  ) || { echo "  $folder: the example did not run" >&2; exit 1; }
}
mkdir -p "$work/unpacked/linux" "$work/unpacked/windows"
tar -C "$work/unpacked/linux" -xzf "dist/$linux.tar.gz"
check "$work/unpacked/linux/$linux" "" orveltax
unzip -q "dist/$windows.zip" -d "$work/unpacked/windows"
check "$work/unpacked/windows/$windows" "$root/cmake/wine-run.sh $root/build-windows/wine" orveltax.exe
if x86_64-w64-mingw32-objdump -p "$work/unpacked/windows/$windows/orveltax.exe" | sed -n 's/^\tDLL Name: //p' |
  grep -viqE '^(kernel32|msvcrt|advapi32|user32|shell32|ole32)\.dll$'; then
  echo "  orveltax.exe needs a DLL that is not Windows' own" >&2
  exit 1
fi
for package in "dist/$linux.tar.gz" "dist/$windows.zip"; do
  echo "  $package: $(stat -c %s "$package") bytes, runs its example where it is unpacked"
done
