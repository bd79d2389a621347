#!/usr/bin/env bash
# Builds everything and runs all tests twice: as shipped (GCC), and with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang), where any report fails the run, and runs each fuzz target for
# a short fixed time (ORVELTAX_FUZZ_SECONDS, 10 by default). Then cross-builds the Windows program, runs the
# whole suite again under wine, and compares the two programs' outputs on the same inputs.
# ORVELTAX_SKIP_WINDOWS=1 leaves out the Windows part for a quick local run (never in CI).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
ulimit -c 0  # the tests make the program abort on purpose
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
echo "== release build"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$jobs" -- --no-print-directory --quiet
echo "== release tests"
(cd build-release && ctest --output-on-failure -j "$jobs")

# ---- The checked build: the tests again and the fuzz targets ----
# One clang build serves both: every file with AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer's coverage hooks, at -O1, which builds several times faster than the release build and
# still finds what the sanitizers look for. The fuzz targets then run for a fixed time from their
# seeds in fuzz/corpus, two at a time; a crash, a leak, a sanitizer report or a broken check fails
# the run, and the input that did it is kept beside the target's log.
scripts/install-deps.sh clang libclang-rt-dev
fuzz_seconds=${ORVELTAX_FUZZ_SECONDS:-10}
fuzz_targets=(table_line table_file dds_check image_decode import raw_import)
fuzz_runs=build-sanitize/fuzz-runs
echo "== sanitize build (clang, with the fuzz targets)"
# A folder that another compiler configured (the sanitize build was once GCC's) is made afresh:
# CMake would stop at the first configure after the change of compiler.
if [[ -f build-sanitize/CMakeCache.txt ]] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' build-sanitize/CMakeCache.txt; then
  rm -rf build-sanitize
fi
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1 \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVELTAX_FUZZ=ON >/dev/null
cmake --build build-sanitize -j "$jobs" -- --no-print-directory --quiet
cmake --build build-sanitize -j "$jobs" --target "${fuzz_targets[@]/%/_fuzz}" -- --no-print-directory --quiet
echo "== sanitize tests"
(cd build-sanitize && ctest --output-on-failure -j "$jobs")
echo "== fuzz runs, ${fuzz_seconds} s each"
rm -rf "$fuzz_runs"
# The import targets write and flush small files at every run: in a folder in memory, where the
# system has one, the disk does not set their pace.
fuzz_temporary_parent=/tmp
[[ -d /dev/shm && -w /dev/shm ]] && fuzz_temporary_parent=/dev/shm
fuzz_temporary=$(mktemp -d "$fuzz_temporary_parent/orveltax-fuzz.XXXXXX")
run_fuzz_target() {
  local dir=$fuzz_runs/$1
  mkdir -p "$dir/corpus"
  TMPDIR=$fuzz_temporary "build-sanitize/fuzz/$1_fuzz" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$dir/" "$dir/corpus" "fuzz/corpus/$1" >"$dir/log" 2>&1
}
fuzz_failed=0
for ((first = 0; first < ${#fuzz_targets[@]}; first += 2)); do
  pair=("${fuzz_targets[@]:first:2}")
  pids=()
  for target in "${pair[@]}"; do
    run_fuzz_target "$target" &
    pids+=($!)
  done
  for i in "${!pair[@]}"; do
    log=$fuzz_runs/${pair[i]}/log
    if wait "${pids[i]}"; then
      echo "${pair[i]}: $(grep -o 'Done [0-9]* runs' "$log")"
    else
      echo "${pair[i]}: FAILED, the input is kept in $fuzz_runs/${pair[i]}/"
      tail -n 60 "$log"
      fuzz_failed=1
    fi
  done
done
rm -rf "$fuzz_temporary"
((fuzz_failed == 0))
# ---- end of the fuzz targets ----

if [[ ${ORVELTAX_SKIP_WINDOWS:-} == 1 && ${CI:-} != true ]]; then
  echo "== Windows build and tests skipped (ORVELTAX_SKIP_WINDOWS=1)"
  exit 0
fi
scripts/build-windows.sh --test
scripts/compare-platforms.sh
