#!/usr/bin/env bash
# Runs the tool on the shipped example table, in example/out/ (made anew each time).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-release -j "$(nproc)" --target orveltax make_sample_container -- --no-print-directory --quiet
out=example/out
rm -rf "$out" && mkdir -p "$out"
cp build-release/orveltax "$out/orveltax"
cp example/orveltax.cfg "$out/orveltax.cfg"
cd "$out"
run() { echo "\$ orveltax $*"; ./orveltax "$@" 2>/dev/null || echo "(exit status $?)"; echo; }
run -find 1203.igb
run -find 7801.igb
run -add mine.igb "mine.igb,dxt5,128,128,4096,64,64,20480."
echo "The table now reads:"; cat orveltax.cfg
