#!/usr/bin/env bash
# The Windows backend against an out-of-process automation server, under wine: comobservatory.exe
# is registered under the outside programs' class names in a wine prefix of this test alone,
# COM starts it on the first CoCreateInstance, and every call crosses the process boundary.
#
# Usage: test_outofprocess.sh probe WINE PREFIX PROBE_EXE SERVER_EXE
#        test_outofprocess.sh run   WINE PREFIX STARLOOM_EXE SERVER_EXE
#   probe: starloom-probe creates each class and reads members; a failing Connect and a class
#          left unregistered give their documented errors and exit statuses
#   run:   `starloom.exe run --backend com` maps a generated list; every position the program
#          reports mapped is one the server's planetarium was told to AutoMap, at the position the
#          telescope was sent to; with failing solves and AutoMaps the counts still agree; a
#          server that dies mid-run ends the run with an error, never a hang
# WINEPATH from the environment reaches the programs (the folders of the DLLs they need).
set -uo pipefail
mode="$1" wine="$2" prefix="$3" program="$4" server="$5"
wineserver="$(dirname "$wine")/wineserver"
[[ -x "$wineserver" ]] || wineserver="$(dirname "$wine")/wineserver64"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work="$prefix/work-$mode"
rm -rf "$work"
mkdir -p "$work"

winpath() { echo "Z:${1//\//\\}"; }
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; failures=$((failures + 1)); fi
}
contains() { grep -qF -- "$2" "$1" || { echo "  '$2' not in $1:" >&2; sed 's/^/  | /' "$1" >&2; return 1; }; }

if [[ ! -f "$prefix/system.reg" ]]; then
  "$wine" wineboot --init >/dev/null 2>&1
fi
# One wine server for the whole test (it also keeps COM's services up between programs), ended
# at the end.
source "$(dirname "$0")/../../scripts/wine-session.sh"
wine_session "$wine" "$wineserver"
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
# For some seconds after a prefix is made, wine's service manager is still busy ("Service
# database locked"); a COM call that has to start wine's RPC service then may never return. So
# no COM before that service runs.
for _ in $(seq 1 60); do
  "$wine" net start RpcSs 2>&1 | grep -q "already running" && break
  sleep 1
done

# register [OPTIONS...]: the server's classes with these options in their command line, and the
# server started with them, as TheSky and CCDSoft are running at the telescope. (Wine 8 does start
# a registered server on the first CoCreateInstance, but in a freshly made prefix that start
# often hangs: the server's class registration and the client's wait for it block each other
# in wine's rpcss. Started first, the server has its classes registered before any client asks.)
register() {
  "$wine" "$server" /UnregServer >/dev/null 2>&1
  rm -f "$work/server.log"
  "$wine" "$server" /RegServer --log "$(winpath "$work/server.log")" "$@" || { echo "registration failed" >&2; exit 1; }
  "$wine" "$server" --log "$(winpath "$work/server.log")" "$@" >/dev/null 2>&1 &
  for _ in $(seq 1 300); do
    grep -q "^ready" "$work/server.log" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "the server did not register its classes within 60 s" >&2; exit 1
}
# Stops the server and waits until every server process has ended (its log's last line), at
# most 30 s.
server_ended() {
  "$wine" "$server" /Stop >/dev/null 2>&1
  for _ in $(seq 1 150); do
    [[ ! -f "$work/server.log" ]] && return 0
    [[ $(grep -c "^server pid=" "$work/server.log") -le $(grep -c "^server end\|^exit after" "$work/server.log") ]] && return 0
    sleep 0.2
  done
  return 1
}
probe() {  # probe NAME EXPECTED_STATUS CLASS MEMBER...
  local name="$1" expected="$2"; shift 2
  timeout 120 "$wine" "$program" "$@" > "$work/$name.out" 2>&1
  local status=$?
  # Right after a fresh prefix is made, wine's COM services may still be starting, and the
  # server's first start can fail with E_NOINTERFACE: one more try, said.
  if [[ $status -eq 2 ]] && grep -q "(80004002)" "$work/$name.out"; then
    echo "  (wine: the server's first start failed with 80004002; tried once more)"
    timeout 120 "$wine" "$program" "$@" > "$work/$name.out" 2>&1
    status=$?
  fi
  [[ $status -eq $expected ]] || { echo "  exit status $status, not $expected" >&2; sed 's/^/  | /' "$work/$name.out" >&2; return 1; }
}

case "$mode" in
probe)
  register
  check "planetarium created in the server, Connect answered" probe sky 0 TheSky6.RASCOMTheSky Connect
  check "telescope members read across processes" probe tele 0 TheSky6.RASCOMTele Connect GetAzAlt dAz dAlt GetRaDec dRA dDec
  check "  dAz" contains "$work/tele.out" "dAz: 180"
  check "  dDec" contains "$work/tele.out" "dDec: -5"
  check "camera members read across processes" probe camera 0 CCDSoft.Camera Connect lNumberFilters BinX WidthInPixels HeightInPixels ExposureStatus
  check "  lNumberFilters" contains "$work/camera.out" "lNumberFilters: 4"
  check "  ExposureStatus" contains "$work/camera.out" "ExposureStatus: Ready"
  check "TheSky 5's class names" probe sky5 0 TheSky.RASCOMTele Connect
  check "a separate server process answered" contains "$work/server.log" "server pid="
  server_ended

  register --connect-fail telescope
  check "failing Connect: status 1 and the server's own number and text" probe connect 1 TheSky6.RASCOMTele Connect
  check "  its text" contains "$work/connect.out" "ERROR #1001: Connect failed: the device does not answer."
  server_ended

  register --unavailable camera
  check "unregistered camera: status 2, error 429" probe unavailable 2 CCDSoft.Camera
  check "  its text" contains "$work/unavailable.out" "ERROR #429: ActiveX component can't create object: \"CCDSoft.Camera\" is not a registered class"
  ;;

run)
  # The program's settings (registry) and journal files live in this prefix.
  journal="$(find "$prefix/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Roaming' | head -1)/Starloom"
  timeout 120 "$wine" "$program" generate --density 5 --output "$(winpath "$work/points.dat")" > /dev/null 2>&1
  check "points generated by starloom.exe" test -s "$work/points.dat"
  # A cancel time of 0959 is never past (from 10:00 on, a cancel time before 10:00 belongs to the
  # next morning): with the default 0600 every run started between 06:00 and 09:59 ended after its
  # first position.
  check "cancel time 0959 stored" "$wine" reg add 'HKCU\Software\VB and VBA Program Settings\Velmont Starloom II\Resume' \
    /v CancelTime /t REG_SZ /d 0959 /f

  # run NAME EXPECTED_STATUS [SERVER OPTIONS...]: one run over the list.
  run() {
    local name="$1" expected="$2"; shift 2
    register "$@"
    rm -rf "$journal"
    timeout 600 "$wine" "$program" run "$(winpath "$work/points.dat")" --backend com \
      > "$work/$name.out" 2> "$work/$name.err"
    local status=$?
    server_ended
    cp "$work/server.log" "$work/$name.server.log" 2>/dev/null
    cp "$journal/starloom2.csv" "$work/$name.csv" 2>/dev/null || : > "$work/$name.csv"
    [[ $status -eq $expected ]] || { echo "  exit status $status, not $expected; standard error:" >&2; sed 's/^/  | /' "$work/$name.err" | tail -20 >&2; return 1; }
  }
  # The positions (az alt, two decimals) the program recorded as mapped, in order, and those the
  # server's planetarium mapped.
  mapped_by_program() { awk -F, '$NF ~ /True/ { printf "%.2f %.2f\n", $3, $2 }' "$work/$1.csv"; }
  mapped_by_server() { tr -d '\r' < "$work/$1.server.log" | sed -n 's/^automap [0-9]* az=\([-0-9.]*\) alt=\([-0-9.]*\)$/\1 \2/p' | awk '{ printf "%.2f %.2f\n", $1, $2 }'; }
  same_mapped() {
    local program_count server_count
    program_count=$(mapped_by_program "$1" | wc -l)
    server_count=$(mapped_by_server "$1" | wc -l)
    echo "  $1: $program_count mapped by the program, $server_count by the server"
    [[ $program_count -gt 0 && "$(mapped_by_program "$1")" == "$(mapped_by_server "$1")" ]] \
      && [[ $(grep -c " OK - mapped point #" "$work/$1.out") -eq $program_count ]]
  }
  points=$(grep -c . "$work/points.dat")

  check "run against the server ends" run plain 0
  check "  Mapping complete." contains "$work/plain.out" "Mapping complete."
  check "  every position mapped, at the positions the server's mount went to" same_mapped plain
  check "  all $((points)) positions" test "$(mapped_by_program plain | wc -l)" -eq "$points"

  # Every third solve and every fourth AutoMap fail over the server's life, so that some
  # positions fail in every pass: the passes end with positions pending (status 4).
  check "run with failing solves and AutoMaps ends" run faults 4 --fail-solve-every 3 --fail-automap-every 4
  check "  ended by the passes" contains "$work/faults.err" "pending; ended by: passes used up"
  check "  the no-solution failure is reported" contains "$work/faults.err" "Unable to generate an astrometric solution."
  check "  the AutoMap failure is reported with the server's number" contains "$work/faults.err" "ERROR #1010: AutoMap failed"
  check "  the program's mapped positions are the server's" same_mapped faults

  # The server process ends after its third image: every later call fails with COM's own error,
  # each position is reported as failed, and the run ends by itself with the rest pending.
  check "run whose server dies mid-run ends" run crash 4 --exit-after-images 3
  check "  the server did end" contains "$work/crash.server.log" "exit after image 3"
  check "  the failure is reported" contains "$work/crash.err" "RPC server unavailable"
  ;;
*)
  echo "usage: $0 probe|run WINE PREFIX PROGRAM SERVER" >&2; exit 64 ;;
esac

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
