#!/bin/sh
# The README's pictures of the windows on two screens (docs/fit-*.png): the main window, the sky
# view, the settings and the equipment dialogs as they open on a 1024 x 768 screen and on a
# 1600 x 1000 screen at scale factor 2, each on its whole screen, under Xvfb.
#   scripts/screenshots.sh [BUILD_DIR]     (default: build)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
cmake --build "$build" --target test_windowfit
for screen in 1024x768x1 1600x1000x2; do
    w=${screen%%x*}
    rest=${screen#*x}
    h=${rest%%x*}
    f=${rest#*x}
    STARLOOM_SHOTS="$here/docs" STARLOOM_SCREEN="$screen" QT_SCALE_FACTOR="$f" QT_QPA_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 ${w}x${h}x24" "$build/tests/ui/test_windowfit"
done
ls -l "$here"/docs/fit-*.png
