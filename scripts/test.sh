#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite through CTest; makes
# the Debian package and tests it installed; then the Windows build under wine.
#
# Windows:
#   default                  the whole Windows program, built and tested under wine
#                            (scripts/build-windows.sh), when the Windows Qt is in the cache
#                            (/var/cache/starloom); without it the Qt-free parts only (COM backend,
#                            probe, the out-of-process COM server; scripts/test-windows.sh), said
#                            clearly: building the Windows Qt takes 20 to 30 minutes more on two
#                            cores, which would bring a fresh machine's run to about an hour
#   STARLOOM_WINDOWS=full    the whole Windows program, building the Windows Qt on a miss
#   STARLOOM_SKIP_WINDOWS=1  no Windows build at all
# STARLOOM_SANITIZE=1 also runs the suite in an AddressSanitizer + UndefinedBehaviorSanitizer
# build (scripts/sanitize.sh; about 7 minutes more on two cores, so it is not on by default).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
if [[ "${STARLOOM_SKIP_WINDOWS:-0}" == 1 ]]; then
  scripts/install-deps.sh
else
  scripts/install-deps.sh --windows
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
# The soak test is long; scripts/soak.sh runs it.
ctest --test-dir build --output-on-failure -j "$(nproc)" -LE soak
scripts/test-package.sh build
if [[ "${STARLOOM_SANITIZE:-0}" == 1 ]]; then
  scripts/sanitize.sh
fi
if [[ "${STARLOOM_SKIP_WINDOWS:-0}" != 1 ]]; then
  if [[ "${STARLOOM_WINDOWS:-}" == full ]]; then
    scripts/build-windows.sh --no-install
  else
    scripts/build-windows.sh --no-install --if-cached
  fi
fi
echo "scripts/test.sh: $(( $(date +%s) - started )) s"
