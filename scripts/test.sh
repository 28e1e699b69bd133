#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite through CTest;
# then cross-builds the Windows automation backend and runs its tests under wine
# (STARLOOM_SKIP_WINDOWS=1 leaves that out). STARLOOM_SANITIZE=1 also runs the suite in an
# AddressSanitizer + UndefinedBehaviorSanitizer build (scripts/sanitize.sh; about 7 minutes
# more on two cores, which would take CI close to 20 minutes, so it is not on by default).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${STARLOOM_SKIP_WINDOWS:-0}" == 1 ]]; then
  scripts/install-deps.sh
else
  scripts/install-deps.sh --windows
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
# The soak test is long; scripts/soak.sh runs it.
ctest --test-dir build --output-on-failure -j "$(nproc)" -LE soak
if [[ "${STARLOOM_SANITIZE:-0}" == 1 ]]; then
  scripts/sanitize.sh
fi
if [[ "${STARLOOM_SKIP_WINDOWS:-0}" != 1 ]]; then
  scripts/test-windows.sh
fi
