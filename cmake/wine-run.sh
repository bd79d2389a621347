#!/usr/bin/env bash
# Runs a Windows program under wine in the build's own prefix: wine-run.sh PREFIX program.exe args...
# Wine's own messages are silenced so that a program's output is its own.
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=-all
# Wine reads the command line and file names in the locale's encoding: UTF-8, whatever the caller has.
export LC_ALL=C.UTF-8
exec /usr/lib/wine/wine64 "$@"
