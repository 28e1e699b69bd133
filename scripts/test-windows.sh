#!/usr/bin/env bash
# Cross-builds the Windows automation backend, starloom-probe and their test programs with
# mingw-w64 and runs the tests under wine. Exits non-zero when the build or a test fails.
# Usage: scripts/test-windows.sh        (build folder: build-win, or $STARLOOM_WIN_BUILD)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --windows

build="${STARLOOM_WIN_BUILD:-build-win}"
wineserver=/usr/lib/wine/wineserver64
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

started=$(date +%s)
# Stop the wine server of this prefix (and with it any wine program it still runs) at the end,
# whatever the outcome.
trap '[[ -x "$wineserver" ]] && "$wineserver" -k 2>/dev/null || true' EXIT
# A fresh wine prefix takes some seconds to set up: do it while the compiler runs.
wineboot_pid=""
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 &
  wineboot_pid=$!
fi
generator=()
[[ -f "$build/CMakeCache.txt" ]] || generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)"

[[ -n "$wineboot_pid" ]] && { wait "$wineboot_pid" || true; }
source scripts/wine-session.sh
wine_session /usr/lib/wine/wine64 "$wineserver"
status=0
ctest --test-dir "$build" --output-on-failure || status=$?
echo "Windows build and tests: $(( $(date +%s) - started )) s"
exit "$status"
