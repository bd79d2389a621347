#!/usr/bin/env bash
# Builds everything and runs all tests twice: as shipped, and with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any report fails the run. Then cross-builds the Windows program,
# runs the whole suite again under wine, and compares the two programs' outputs on the same inputs.
# ORVELTAX_SKIP_WINDOWS=1 leaves out the Windows part for a quick local run (never in CI).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
ulimit -c 0  # the tests make the program abort on purpose
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for variant in release sanitize; do
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [[ $variant == sanitize ]] && flags+=(-DORVELTAX_SANITIZE=ON)
  echo "== $variant build"
  cmake -S . -B "build-$variant" "${flags[@]}" >/dev/null
  cmake --build "build-$variant" -j "$jobs" -- --no-print-directory --quiet
  echo "== $variant tests"
  (cd "build-$variant" && ctest --output-on-failure -j "$jobs")
done

if [[ ${ORVELTAX_SKIP_WINDOWS:-} == 1 && ${CI:-} != true ]]; then
  echo "== Windows build and tests skipped (ORVELTAX_SKIP_WINDOWS=1)"
  exit 0
fi
scripts/build-windows.sh --test
scripts/compare-platforms.sh
