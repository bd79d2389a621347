#!/usr/bin/env bash
# Runs a Windows program under wine in the build's own prefix: wine-run.sh PREFIX program.exe args...
# Wine's own messages are silenced so that a program's output is its own.
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=-all
# Wine reads the command line and file names in the locale's encoding: UTF-8, whatever the caller has.
export LC_ALL=C.UTF-8
# Listing the tests happens at build time, when the wine server of a fresh prefix may still be busy
# with its first start; a listing that fails is asked for again before the build gives up.
if [[ " $* " == *" --gtest_list_tests"* ]]; then
  for attempt in 1 2 3; do
    if listing=$(/usr/lib/wine/wine64 "$@"); then
      printf '%s\n' "$listing"
      exit 0
    fi
    echo "wine-run.sh: listing the tests failed (attempt $attempt)" >&2
    sleep 2
  done
  exit 1
fi
exec /usr/lib/wine/wine64 "$@"
