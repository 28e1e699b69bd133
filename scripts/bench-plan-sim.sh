#!/usr/bin/env bash
# Runs ending on a known model in the simulated observatory: a list planned for the model
# against the generator's grid of about the same size, both mounts, three sites, random basic
# terms up to 10 arcminutes (seeded), the simulator's solver. Prints the positions each run
# mapped until every term was known to 1 arcsecond ("never" when the list ended first) and the
# night's time on the simulator's clock: from the run's start to the end of its last exposure
# (the slews at the simulator's rate and the exposures; the simulator spends no time settling or
# solving), then the medians and their ratios, planned / grid.
#   scripts/bench-plan-sim.sh [build folder] [nights per row]
set -euo pipefail
build=${1:-build}
nights=${2:-4}
bin=$(cd "$build" && pwd)/src/app/starloom
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data appdata=
RANDOM=2026

# A term in arcminutes from -10 to 10, two decimals (drawn in this shell, not a subshell, so that
# the seeded sequence goes on from one term to the next).
terms() {
  local name
  for name in "$@"; do
    printf -v t '%d.%02d' $(( RANDOM % 21 - 10 )) $(( RANDOM % 100 ))
    printf 'err%s=%s\n' "$name" "$t" >>"$sim"
  done
}

# The simulator's clock starts here; the stored exposure is 10 s.
start=2026-03-10T20:00:00Z
exposure=10

# One run over a points file; prints the positions mapped until known (or "never") and the
# seconds on the simulator's clock until the last exposure ended.
night() {
  local points=$1 sim=$2
  rm -rf "$work/home"
  mkdir -p "$work/home/config" "$work/home/data"
  { cat "$work/limits.ini"; printf '[Resume]\nCancelTime=0959\nmyRetries=1\nchkModelKnown=1\ntxtModelKnown=1\n'; } \
    >"$work/home/config/Velmont Starloom II.ini"
  local summary records last
  summary=$("$bin" run "$points" --sim-config "$sim" 2>&1 >/dev/null | tail -1)
  records=$(find "$work/home" -name starloom2-model.csv | head -1)
  last=$(tail -1 "$records" | cut -d, -f1)
  local seconds=$(( $(date -d "$last" +%s) - $(date -d "$start" +%s) + exposure ))
  case $summary in
    *"ended by: model known") echo "$(awk '{print $2}' <<<"$summary") $seconds" ;;
    *) echo "never $seconds" ;;
  esac
}

# The median of the numbers on standard input ("never" counts as the list's length, given).
median() { sed "s/never/$1/" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "| mount | site | N, both lists | positions until known, planned | the same, grid | median, planned / grid | night's time on the simulator's clock (median), planned / grid |"
echo "|---|---|---|---|---|---|---|"
for mount in ${MOUNTS:-equatorial altaz}; do
  for site in "52 flat" "32 wall" "-30 flat"; do
    read -r lat horizon <<<"$site"
    # The lists, made with the stored settings of a fresh user (the wall: limit points).
    rm -rf "$work/home"; mkdir -p "$work/home/config" "$work/home/data"
    : >"$work/limits.ini"
    if [ "$horizon" = wall ]; then
      printf '[limits]\nindex-59=2\nalt-59=0\naz-59=59\nindex-60=3\nalt-60=45\naz-60=60\nindex-120=4\nalt-120=45\naz-120=120\nindex-121=5\nalt-121=0\naz-121=121\n' \
        >"$work/limits.ini"
    fi
    cp "$work/limits.ini" "$work/home/config/Velmont Starloom II.ini"
    "$bin" generate --density 7 --output "$work/grid.txt"
    n=$(grep -c . "$work/grid.txt")
    "$bin" generate --plan model --count "$n" --mount "$mount" --latitude "$lat" --output "$work/plan.txt" 2>/dev/null
    p=() g=() pt=() gt=()
    for ((k = 0; k < nights; k++)); do
      sim=$work/sim.ini
      printf '[Simulator]\ntimeScale=0\nseed=%d\nstartTime=%s\nchipWidth=300\nchipHeight=200\nlimitingMagnitude=16\n' $((k + 1)) "$start" >"$sim"
      printf 'latitude=%s\nmount=%s\n' "$lat" "$mount" >>"$sim"
      if [ "$mount" = equatorial ]; then terms IH ID CH NP MA ME TF; else terms IA IE CA NPAE AN AW; fi
      # Each night with the site's limits again (night() starts a fresh user).
      read -r k1 t1 < <(night "$work/plan.txt" "$sim")
      read -r k2 t2 < <(night "$work/grid.txt" "$sim")
      p+=("$k1") pt+=("$t1") g+=("$k2") gt+=("$t2")
    done
    mp=$(printf '%s\n' "${p[@]}" | median "$n") mg=$(printf '%s\n' "${g[@]}" | median "$n")
    tp=$(printf '%s\n' "${pt[@]}" | median 0) tg=$(printf '%s\n' "${gt[@]}" | median 0)
    echo "| $mount | $lat, $horizon | $n | ${p[*]} | ${g[*]} | $mp / $mg = **$(awk -v a="$mp" -v b="$mg" 'BEGIN {printf "%.2f", a / b}')** | $tp / $tg s = **$(awk -v a="$tp" -v b="$tg" 'BEGIN {printf "%.2f", a / b}')** |"
  done
done
