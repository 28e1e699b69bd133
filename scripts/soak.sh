#!/usr/bin/env bash
# Soak run: a 5,001-point list, ten passes, the simulated observatory at time scale 0 with faults,
# one headless `starloom run`. While it runs, the run is paused (SIGSTOP) about every 50 ms for a
# sample of its resident memory (VmRSS) and open file descriptors, and the pass it is in (from its
# log). It passes when the run ends by itself with status 0, its files agree with its output, the
# memory floor of passes 8 to 10 is no more than SOAK_RSS_SLACK_KB (default 1024) above the floor
# of pass 4, and the open descriptors never grow past the first sample's count (+1 for the
# journal file a write holds open for a moment, +1 for an image being saved).
# Usage: scripts/soak.sh [--binary PATH] [--keep DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/src/app/starloom"
keep=""
while (($#)); do
  case "$1" in
    --binary) bin="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 64 ;;
  esac
done
[[ -x "$bin" ]] || { echo "soak.sh: no program at $bin (build it first)" >&2; exit 2; }
slack="${SOAK_RSS_SLACK_KB:-1024}"

if [[ -n "$keep" ]]; then
  work="$keep"; rm -rf "$work"; mkdir -p "$work"
else
  work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
fi
home="$work/home"
mkdir -p "$home/config" "$home/data"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" appdata=""
unset STARLOOM_SIM_CONFIG

# Ten passes; a cancel time that is never past; the image scale of the small simulated chip.
printf '[Resume]\r\nmyRetries=10\r\nCancelTime=0999\r\nmyMaxErrors=0\r\nmyScale=40\r\n' \
  >"$home/config/Velmont Starloom II.ini"
# Small images (8.6 kB each); the simulated mount refuses altitudes below 20 degrees (every tenth
# point lies there, so every pass has positions to slew to and fail); other faults make positions
# fail now and then and come back in later passes.
cat >"$work/sim.ini" <<EOF
[Simulator]
timeScale=0
seed=11
startTime=2024-01-15T05:00:00Z
imageFolder=$work/images
chipWidth=32
chipHeight=24
pixelScale=40
horizon=20
failSlewEvery=13
takeImageFailEvery=17
solveFailEvery=7
autoMapFailEvery=11
EOF
# 5,001 point lines (row 5000 is loaded but never visited), east and west of the meridian.
awk 'BEGIN {
  for (k = 0; k < 5001; k++) {
    az = (k % 2 == 0 ? 20 : 200) + (k * 37 % 140) + (k % 7) * 0.125
    alt = (k % 10 == 9) ? 12 + (k % 7) : 25 + (k * 13 % 56)
    printf "Map #  %-15d%11.7f      %11.7f\r\n", k, az, alt
  }
}' >"$work/points.dat"

log="$home/data/Starloom/starloom2.log"
samples="$work/samples.txt"
: >"$samples"
start=$SECONDS
"$bin" run "$work/points.dat" --sim-config "$work/sim.ini" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
pass=0
offset=0
# While the run is stopped only its memory, its descriptors and the log's length are read; the
# pass is then found in the log's new part up to that length.
while kill -STOP "$pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
  size=$(stat -c %s "$log" 2>/dev/null || echo 0)
  kill -CONT "$pid" 2>/dev/null || true
  [[ -n "$rss" ]] || break   # ended (a zombie has no memory)
  if ((size > offset)); then
    latest=$(tail -c +$((offset + 1)) "$log" | head -c $((size - offset)) | grep -a -o '^Pass #[0-9]*' | tail -n 1 || true)
    [[ -n "$latest" ]] && pass=${latest#Pass #}
    offset=$size
  fi
  echo "$pass $rss $fds" >>"$samples"
  sleep 0.05
done
set +e
wait "$pid"
rc=$?
set -e
secs=$((SECONDS - start))

fail() { echo "soak: FAILED: $*" >&2; exit 1; }
((rc == 0)) || fail "the run ended with status $rc: $(head -c 400 "$work/err.txt")"
grep -q $'^Pass #10\r$' "$work/out.txt" || fail "pass 10 never started"
grep -q $'^Mapping complete.\r$' "$work/out.txt" || fail "the run did not complete"

# The journal's files agree with the output.
folder="$home/data/Starloom"
pane_only=$'TheSky object created. (TheSky)\r\n'
cmp -s <(tail -c +$((${#pane_only} + 1)) "$work/out.txt") "$log" || fail "the log differs from standard output"
bad=$(awk -F, '{ if (NF != 9 || $0 !~ /\r$/) n++ } END { print n + 0 }' "$folder/starloom2.csv")
((bad == 0)) || fail "$bad CSV records without nine fields"
mapped=$(grep -c ' OK - mapped point #' "$work/out.txt" || true)
true_records=$(grep -c ',True'$'\r''$' "$folder/starloom2.csv" || true)
((mapped == true_records)) || fail "$true_records True records but $mapped mapped lines"

# Memory and descriptors per pass. Between two images the run's memory sits at a floor; while an
# image is made and solved it stands up to 2 MB higher for a moment, so each pass is judged by its
# lowest sample. The simulated planetarium keeps every mapped position (its pointing model, as
# the real one does), which grows a little while positions are still being mapped: passes 1 to 3
# map most of the list, so the floor of pass 4 is compared with the floor of passes 8 to 10,
# which still visit 500 or more positions each.
read -r first_fds < <(awk 'NR == 1 {print $3}' "$samples")
max_fds=$(awk 'BEGIN {m = 0} {if ($3 > m) m = $3} END {print m}' "$samples")
per_pass=$(awk '{ if (!($1 in lo) || $2 < lo[$1]) lo[$1] = $2; if ($2 > hi[$1]) hi[$1] = $2;
                  if ($3 > fd[$1]) fd[$1] = $3; n[$1]++ }
                END { for (p in lo) print p, lo[p], hi[p], fd[p], n[p] }' "$samples" | sort -n)
visits=$(awk '/^Pass #/ {p = substr($0, 7) + 0} /^Position #/ {v[p]++} / OK - mapped point #/ {m[p]++}
              END {for (p in v) print p, v[p], m[p] + 0}' "$work/out.txt" | sort -n)
echo "pass  visited  mapped  rss_floor_kB  rss_peak_kB  most_fds  samples"
awk 'NR == FNR {v[$1] = $2; m[$1] = $3; next}
     {printf "%4d  %7s  %6s  %12d  %11d  %8d  %7d\n", $1, v[$1], m[$1], $2, $3, $4, $5}' \
  <(echo "$visits") <(echo "$per_pass")
floor4=$(echo "$per_pass" | awk '$1 == 4 {print $2}')
floor_late=$(echo "$per_pass" | awk '$1 >= 8 && $1 <= 10 { if (m == "" || $2 < m) m = $2 } END {print m}')
last_pass=$(echo "$per_pass" | awk 'END {print $1}')
[[ -n "$floor4" && -n "$floor_late" ]] || fail "too few samples (pass 4 or passes 8 to 10 not sampled)"
growth=$((floor_late - floor4))
echo "points 5001, passes 10, mapped $mapped, images $(find "$work/images" -type f | wc -l), $(wc -l <"$samples") samples, ${secs} s"
echo "memory floor: pass 4 ${floor4} kB, passes 8-10 ${floor_late} kB, growth ${growth} kB (allowed ${slack} kB)"
echo "open descriptors: first sample ${first_fds}, most ${max_fds} (last sampled pass ${last_pass})"
((growth <= slack)) || fail "memory grew by ${growth} kB from pass 4 to passes 8 to 10"
((max_fds <= first_fds + 2)) || fail "open descriptors grew from $first_fds to $max_fds"
echo "soak: ok"
