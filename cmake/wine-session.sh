# Sourced by the scripts that run Windows programs. One wine server, with wine's own services, for
# the whole script: started with no pipe or terminal of the caller's, and ended with the script, so
# that no wine process outlives it or holds its output open (a program killed by a test can leave
# its console host behind).

# wine_session_start PREFIX: the prefix is made on first use.
wine_session_start() {
  export WINEPREFIX=$1 WINEDEBUG=-all
  wineserver -p </dev/null >/dev/null 2>&1 || true
  /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 || true
}

wine_session_end() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}
