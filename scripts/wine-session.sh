# Sourced by the scripts that run programs under wine.
#
# wine_session WINE WINESERVER: one persistent wine server for the prefix in WINEPREFIX, with its
# system processes (services, rpcss, winedevice, plugplay) started now, with no standard streams.
# Started instead by the first program of a test, they inherit that program's output pipe and keep
# it open after the program has ended (a persistent server keeps them running), so CTest, or a
# command substitution, waits for the pipe until its time limit: a test that passed in 2 s is
# reported as timed out after 120.
wine_session() {
  local wine=$1 wineserver=$2
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  "$wineserver" -p >/dev/null 2>&1 || true
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
}
