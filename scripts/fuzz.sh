#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address + undefined-behaviour sanitizers) in build-fuzz and
# runs each for a bounded time, starting from the seed corpora in fuzz/corpus.
# Usage: scripts/fuzz.sh [SECONDS_EACH] [TARGET...]     (default 60 seconds, every target)
# New inputs go to build-fuzz/corpus/<target>; an input that breaks something is written to
# build-fuzz/findings/ and the script exits 1 after the last target.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-60}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(imagepath numbers pecpaste simconfig inistore pointsfile indistream)

scripts/install-deps.sh --fuzz
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTARLOOM_FUZZ=ON -DSTARLOOM_TESTS=OFF -DSTARLOOM_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_all

mkdir -p build-fuzz/findings
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
failed=()
printf '%-12s %12s %8s %s\n' target executions corpus result
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  log="build-fuzz/fuzz_$t.log"
  set +e
  "build-fuzz/fuzz/fuzz_$t" -max_total_time="$secs" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build-fuzz/findings/$t-" "build-fuzz/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  corpus=$(find "build-fuzz/corpus/$t" -type f | wc -l)
  if ((rc == 0)); then result=ok; else result="FAILED (see $log)"; failed+=("$t"); fi
  printf '%-12s %12s %8s %s\n' "$t" "$runs" "$corpus" "$result"
done
if ((${#failed[@]})); then
  echo "findings in build-fuzz/findings for: ${failed[*]}" >&2
  exit 1
fi
