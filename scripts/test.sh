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
# The last line of every run, a failed one too: its time and what it checked of the Windows program.
windows="Windows: not checked (the run ended before the Windows build)"
trap 'echo "scripts/test.sh: $(( $(date +%s) - started )) s; $windows"' EXIT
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
windows="Windows: not checked (STARLOOM_SKIP_WINDOWS=1)"
if [[ "${STARLOOM_SKIP_WINDOWS:-0}" != 1 ]]; then
  if [[ "${STARLOOM_WINDOWS:-}" == full ]] || scripts/build-mingw-qt.sh --check >/dev/null 2>&1; then
    windows="Windows: the whole program was to be checked, and it failed"
    scripts/build-windows.sh --no-install
    windows="Windows: the whole program checked (built, its tests run under wine, the zip started)"
  else
    windows="Windows: the Qt-free parts were to be checked, and they failed; the whole program was not (no Windows Qt in /var/cache/starloom)"
    scripts/build-windows.sh --no-install --if-cached
    windows="Windows: only the Qt-free parts checked (COM backend, probe, COM server); the whole program was not (no Windows Qt in /var/cache/starloom)"
  fi
fi
