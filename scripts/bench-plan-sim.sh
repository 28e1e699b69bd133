#!/usr/bin/env bash
# Runs ending on a known model in the simulated observatory: a list planned for the model
# against the generator's grid of about the same size, both mounts, three sites, random basic
# terms up to 10 arcminutes (seeded), the simulator's solver. Prints the positions each run
# mapped until every term was known to 1 arcsecond ("never" when the list ended first).
#   scripts/bench-plan-sim.sh [build folder] [nights per row]
set -euo pipefail
build=${1:-build}
nights=${2:-4}
bin=$(cd "$build" && pwd)/src/app/starloom
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data appdata=
RANDOM=2026

# A term in arcminutes from -10 to 10, two decimals.
term() { printf '%d.%02d' $(( RANDOM % 21 - 10 )) $(( RANDOM % 100 )); }

# One run over a points file; prints the positions mapped until known, or "never".
night() {
  local points=$1 sim=$2
  rm -rf "$work/home"
  mkdir -p "$work/home/config" "$work/home/data"
  { cat "$work/limits.ini"; printf '[Resume]\nCancelTime=0959\nmyRetries=1\nchkModelKnown=1\ntxtModelKnown=1\n'; } \
    >"$work/home/config/Velmont Starloom II.ini"
  local summary
  summary=$("$bin" run "$points" --sim-config "$sim" 2>&1 >/dev/null | tail -1)
  case $summary in
    *"ended by: model known") awk '{print $2}' <<<"$summary" ;;
    *) echo never ;;
  esac
}

echo "| mount | site | planned N | grid N | positions until known, planned | the same, grid |"
echo "|---|---|---|---|---|---|"
for mount in equatorial altaz; do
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
    "$bin" generate --plan model --count 30 --mount "$mount" --latitude "$lat" --output "$work/plan.txt" 2>/dev/null
    "$bin" generate --density 7 --output "$work/grid.txt"
    p=() g=()
    for ((k = 0; k < nights; k++)); do
      sim=$work/sim.ini
      {
        printf '[Simulator]\ntimeScale=0\nseed=%d\nchipWidth=300\nchipHeight=200\nlimitingMagnitude=16\n' $((k + 1))
        printf 'latitude=%s\nmount=%s\n' "$lat" "$mount"
        if [ "$mount" = equatorial ]; then
          printf 'errIH=%s\nerrID=%s\nerrCH=%s\nerrNP=%s\nerrMA=%s\nerrME=%s\n' "$(term)" "$(term)" "$(term)" "$(term)" "$(term)" "$(term)"
        else
          printf 'errIA=%s\nerrIE=%s\nerrCA=%s\nerrNPAE=%s\nerrAN=%s\nerrAW=%s\n' "$(term)" "$(term)" "$(term)" "$(term)" "$(term)" "$(term)"
        fi
      } >"$sim"
      # Each night with the site's limits again (night() starts a fresh user).
      p+=("$(night "$work/plan.txt" "$sim")")
      g+=("$(night "$work/grid.txt" "$sim")")
    done
    echo "| $mount | $lat, $horizon | $(grep -c . "$work/plan.txt") | $(grep -c . "$work/grid.txt") | ${p[*]} | ${g[*]} |"
  done
done
