#!/usr/bin/env bash
# The whole Windows program, cross-built on Debian and run under wine:
#   1. Qt 6.4.2, cfitsio and ERFA for mingw-w64, built once into a cache outside the source tree
#      (scripts/build-mingw-qt.sh; 20 to 30 minutes on two cores, then reused)
#   2. the program, starloom-probe, the Qt test suite and the out-of-process COM server, in
#      build-winqt
#   3. the test suite under wine (offscreen), in a wine prefix of the build folder; the tests that
#      cannot apply on Windows are listed with their reason and not run
#   4. a screenshot of starloom.exe's main window under wine on Xvfb (build-winqt/main-wine.png)
#   5. starloom-<version>-win64.zip: the program, the probe, the Qt and runtime DLLs, the
#      platform plugin, cfitsio and a README; unpacked into a clean wine prefix it must start
#
# Usage: scripts/build-windows.sh [--if-cached] [--no-install] [--no-tests]
#   --if-cached   when the Windows Qt is not in the cache, do not build it: build and test only
#                 the Qt-free parts (scripts/test-windows.sh) and say so
#   --no-install  do not run scripts/install-deps.sh
#   --no-tests    build and package only
# Environment: STARLOOM_MINGW_CACHE (cache root, default /var/cache/starloom),
#              STARLOOM_WINQT_BUILD (build folder, default build-winqt)
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)

if_cached=0 install=1 tests=1
for arg in "$@"; do
  case "$arg" in
    --if-cached) if_cached=1 ;;
    --no-install) install=0 ;;
    --no-tests) tests=0 ;;
    *) echo "build-windows.sh: unknown option $arg" >&2; exit 64 ;;
  esac
done
((install)) && scripts/install-deps.sh --windows

if ((if_cached)) && ! cache="$(scripts/build-mingw-qt.sh --check 2>/dev/null)"; then
  echo "=================================================================================="
  echo "build-windows.sh: the Windows Qt is not in the cache (${STARLOOM_MINGW_CACHE:-/var/cache/starloom})."
  echo "Building it takes 20 to 30 minutes on two cores, so this run leaves the whole Windows"
  echo "program out and builds and tests only the Qt-free parts (COM backend, probe)."
  echo "Run scripts/build-windows.sh (or STARLOOM_WINDOWS=full scripts/test.sh) to build it."
  echo "=================================================================================="
  exec scripts/test-windows.sh
fi
t0=$(date +%s)
cache="$(scripts/build-mingw-qt.sh | tail -1)"
qt_seconds=$(( $(date +%s) - t0 ))
qt="$cache/qt6"
cfitsio="$cache/cfitsio"

build="${STARLOOM_WINQT_BUILD:-build-winqt}"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wineserver" ]] || wineserver=/usr/lib/wine/wineserver
mkdir -p "$build"
build="$(cd "$build" && pwd)"
gcc_dll_dir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
mingw_dll_dir=/usr/x86_64-w64-mingw32/lib
winpath() { echo "Z:${1//\//\\}"; }

# --- build
t0=$(date +%s)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
generator=()
[[ -f "$build/CMakeCache.txt" ]] || generator=(-G Ninja)
PKG_CONFIG_LIBDIR="$cfitsio/lib/pkgconfig:$cache/erfa/lib/pkgconfig" \
cmake -S . -B "$build" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-qt.cmake" \
  -DSTARLOOM_BENCH=OFF
cmake --build "$build" -j"$(nproc)"
build_seconds=$(( $(date +%s) - t0 ))

# --- the folder a user unpacks: the programs and every DLL they load that is not Windows' own
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
name="starloom-$version-win64"
dist="$build/dist/$name"
rm -rf "$build/dist"
mkdir -p "$dist/platforms" "$dist/styles"
cp "$build/src/app/starloom.exe" "$build/src/automation/com/starloom-probe.exe" "$dist/"
# qwindows for the windows; qoffscreen for the commands that paint without a screen (sky).
cp "$qt/plugins/platforms/qwindows.dll" "$qt/plugins/platforms/qoffscreen.dll" "$dist/platforms/"
[[ -f "$qt/plugins/styles/qwindowsvistastyle.dll" ]] && cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$dist/styles/"
# The DLLs named in the import tables, followed from DLL to DLL; those not found in these folders
# are Windows' own.
dll_dirs=("$qt/bin" "$cfitsio/bin" "$gcc_dll_dir" "$mingw_dll_dir")
declare -A seen=()
queue=("$dist"/*.exe "$dist"/platforms/*.dll "$dist"/styles/*.dll)
while ((${#queue[@]})); do
  file="${queue[0]}"; queue=("${queue[@]:1}")
  while read -r dll; do
    key="${dll,,}"
    [[ -n "${seen[$key]:-}" ]] && continue
    seen[$key]=1
    for dir in "${dll_dirs[@]}"; do
      found="$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit)"
      if [[ -n "$found" ]]; then
        cp "$found" "$dist/"
        queue+=("$dist/$(basename "$found")")
        break
      fi
    done
  done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
x86_64-w64-mingw32-strip --strip-unneeded "$dist"/*.exe "$dist"/*.dll "$dist"/platforms/*.dll "$dist"/styles/*.dll 2>/dev/null || true
sed "s/@VERSION@/$version/g" packaging/windows/README.txt | sed 's/$/\r/' > "$dist/README.txt"
rm -f "$build/$name.zip"
(cd "$build/dist" && zip -qr9 "../$name.zip" "$name")
zip_kb=$(du -k "$build/$name.zip" | cut -f1)
echo "zip: $build/$name.zip (${zip_kb} kB; $(ls "$dist" | wc -l) entries at its top)"

if ((!tests)); then
  echo "Windows build: Qt cache $qt_seconds s, program $build_seconds s"
  exit 0
fi

# --- tests under wine
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="$(winpath "$qt/bin");$(winpath "$cfitsio/bin");$(winpath "$gcc_dll_dir");$(winpath "$mingw_dll_dir")"
export WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\dejavu'
export WINEPREFIX="$build/wineprefix"
status=0
t0=$(date +%s)
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  "$wine" wineboot --init >/dev/null 2>&1 || true
fi
source scripts/wine-session.sh
wine_session "$wine" "$wineserver"
trap 'WINEPREFIX="$build/wineprefix" "$wineserver" -k 2>/dev/null || true' EXIT
echo "Tests that cannot apply on Windows (not run):"
sed "s/^/  /" "$build/windows-skipped.txt" 2>/dev/null || echo "  (none)"
ctest --test-dir "$build" --output-on-failure -LE soak || status=1
test_seconds=$(( $(date +%s) - t0 ))

# --- a screenshot of the main window (the simulated observatory: no TheSky or CCDSoft here to
# answer, whose absence the COM backend would report in message boxes first): wine's desktop in a
# window of its own on Xvfb. Qt's FreeType font engine: with wine 8's own font engine the text of
# edit fields and drop-down lists is not drawn (labels and buttons are).
t0=$(date +%s)
shot="$build/main-wine.png"
rm -f "$shot"
WINEQT_QPA_PLATFORM="windows:fontengine=freetype" xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  wine="$1" exe="$2" shot="$3"
  "$wine" explorer /desktop=starloom,1024x768 "$exe" --backend sim >/dev/null 2>&1 &
  for _ in $(seq 1 150); do
    xwininfo -root -tree 2>/dev/null | grep -q "\"Starloom II - Velmont Software\"" && break
    sleep 0.2
  done
  sleep 2
  import -window root "$shot"
' _ "$wine" "$(winpath "$dist/starloom.exe")" "$shot" || true
wine_session "$wine" "$wineserver"
if [[ -s "$shot" ]]; then echo "screenshot: $shot"; else echo "FAIL: no screenshot of the main window" >&2; status=1; fi

# --- the zip in a clean wine prefix: unpacked, nothing on WINEPATH, it starts
clean="$build/wineprefix-clean"
rm -rf "$clean" "$build/unzipped"
mkdir -p "$build/unzipped"
(cd "$build/unzipped" && unzip -q "../$name.zip")
(
  export WINEPREFIX="$clean" WINEPATH=""
  "$wine" wineboot --init >/dev/null 2>&1 || true
  out="$("$wine" "$build/unzipped/$name/starloom.exe" --version 2>&1 | tr -d '\r')"
  [[ "$out" == "Starloom II $version" ]] || { echo "FAIL: the unpacked starloom.exe --version printed '$out'" >&2; exit 1; }
  echo "ok: unpacked zip, clean prefix: $out"
  "$wine" "$build/unzipped/$name/starloom-probe.exe" CCDSoft.Camera > "$build/unzipped/probe.out" 2>&1
  grep -q "is not a registered class" "$build/unzipped/probe.out" \
    || { echo "FAIL: the unpacked probe:" >&2; cat "$build/unzipped/probe.out" >&2; exit 1; }
  echo "ok: unpacked zip, clean prefix: starloom-probe answers"
  # The window: the platform plugin must load from the unpacked folder.
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    "$1" explorer /desktop=clean,1024x768 "$2" >/dev/null 2>&1 &
    for _ in $(seq 1 150); do
      xwininfo -root -tree 2>/dev/null | grep -q "\"Starloom II - Velmont Software\"" && exit 0
      sleep 0.2
    done
    exit 1' _ "$wine" "$(winpath "$build/unzipped/$name/starloom.exe")" \
    || { echo "FAIL: the unpacked starloom.exe showed no main window" >&2; exit 1; }
  echo "ok: unpacked zip, clean prefix: the main window opened"
  /usr/lib/wine/wineserver64 -k 2>/dev/null || /usr/lib/wine/wineserver -k 2>/dev/null || true
) || status=1
rm -rf "$clean"
check_seconds=$(( $(date +%s) - t0 ))

echo "Windows build: Qt cache $qt_seconds s, program $build_seconds s, tests $test_seconds s," \
     "screenshot and zip check $check_seconds s, total $(( $(date +%s) - started )) s; zip ${zip_kb} kB"
exit "$status"
