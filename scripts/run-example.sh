#!/usr/bin/env bash
# Runs the tool on the shipped example table, in example/out/ (made anew each time): makes sample
# containers for two of its lines, exports their textures, and imports images back.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$(nproc)" --target orveltax make_sample_container -- --no-print-directory --quiet
out=example/out
rm -rf "$out" && mkdir -p "$out"
cp build-release/orveltax "$out/orveltax"
cp example/orveltax.cfg "$out/orveltax.cfg"
cd "$out"
run() { echo "\$ orveltax $*"; ./orveltax "$@" 2>/dev/null || { echo "(exit status $?)"; exit 1; }; echo; }

../../build-release/make_sample_container orveltax.cfg 1203.igb 1203.igb
../../build-release/make_sample_container orveltax.cfg drstr_icons.igb drstr_icons.igb
echo
run -find 1203.igb
run 1203.igb                     # the DDS and a BMP image of each level
run -xpng 1203.igb               # PNG images of each level
run drstr_icons.igb              # a raw RAGB texture as one BMP
cp 1203.512x512.bmp my1203.bmp   # stands for an edited image
run 1203.igb my1203.bmp          # converted with a full mip chain and written back
run drstr_icons.igb drstr_icons.bmp
run 1203.igb 1203.igb.dds        # the exported DDS back in: the original bytes return
cmp -s 1203.igb.bak 1203.igb && echo "1203.igb is byte for byte its backup again" || echo "1203.igb differs from its backup"
cmp -s drstr_icons.igb.bak drstr_icons.igb && echo "drstr_icons.igb is byte for byte its backup"
echo
echo "Files made in $out:"
ls -l --time-style=+ | tail -n +2 | awk '{print "  " $5 "\t" $NF}'
