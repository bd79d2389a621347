#!/usr/bin/env bash
# The benchmark of -scan and -check: synthetic containers with known truth, built from the PNG
# textures of Debian's extremetuxracer-data between slices of the WAD files of Debian's freedoom
# (map and model data) and the game's sound files. Prints the precision and recall of the scan's
# levels, top levels and chains, its MB/s on one core, and how many true and perturbed entries
# -check refuses. Extra arguments go to the benchmark (--containers N, --seed S, --check-only,
# --verbose).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh extremetuxracer-data freedoom
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$(nproc)" --target orveltax_scan_bench -- --no-print-directory --quiet
textures=$(dpkg -L extremetuxracer-data | grep -E '\.png$' | sort)
filler="$(dpkg -L freedoom | grep -E '\.wad$' | sort) $(dpkg -L extremetuxracer-data | grep -E '\.wav$' | sort)"
echo "== -scan and -check on synthetic containers ($(nproc) cores here; the scan runs on one)"
# shellcheck disable=SC2086
taskset -c 0 build-release/bench/orveltax_scan_bench "$@" --filler $filler --textures $textures
