#!/usr/bin/env bash
# Builds the whole tree with AddressSanitizer and UndefinedBehaviorSanitizer (g++) in build-asan
# and runs the test suite there. Any sanitizer report fails the test that caused it.
# Usage: scripts/sanitize.sh [extra ctest arguments, e.g. -L reliability]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
start=$(date +%s)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTARLOOM_SANITIZE=ON -DSTARLOOM_BENCH=OFF
cmake --build build-asan -j "$(nproc)"
built=$(date +%s)
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -LE soak "$@"
end=$(date +%s)
echo "sanitize: build $((built - start)) s, tests $((end - built)) s, total $((end - start)) s"
