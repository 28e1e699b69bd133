#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it (simulated observatory by default).
# Extra arguments go to the program, e.g. scripts/start.sh --sim-config sim.ini
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTARLOOM_TESTS=OFF -DSTARLOOM_BENCH=OFF
cmake --build build -j "$(nproc)" --target starloom
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && "$*" != *--version* && "$*" != *--help* ]]; then
  echo "No display found: starting under Xvfb (xvfb-run)." >&2
  exec xvfb-run -a build/src/app/starloom "$@"
fi
exec build/src/app/starloom "$@"
