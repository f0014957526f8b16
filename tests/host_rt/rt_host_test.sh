#!/bin/sh
# The real-time proof in a real host: Ardour 7 headless runs the guarded bundle for a minute with
# the interposer preloaded, while a browser streams from the plug-in; every process call must
# have made no allocation, lock, wait or system call.
#   rt_host_test.sh BUNDLE PRELOAD CLIENT SECONDS
# Exits 77 (skipped) when Ardour 7 is not installed.
set -u
bundle=$1
preload=$2
client=$3
run_for=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../host/ardour_env.sh"
code=31415926

client_pid=
cleanup() {
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
if ! scan_bundle "$home/scan.log"; then
  cat "$home/scan.log"
  echo "FAIL: the scanner did not accept the guarded bundle"
  exit 1
fi

# The browser streams for all but the first and last few seconds of the run.
"$client" "$code" $((run_for - 8)) 48000 >"$home/client.log" 2>&1 &
client_pid=$!

report="$home/guard.report"
run_ardour env LD_PRELOAD="$preload" PELORA_GUARD_REPORT="$report" PELORA_GUARD_CODE="$code" \
  PELORA_SESSION_DIR="$home/session" PELORA_RT_SECONDS="$run_for" \
  PELORA_ARDOUR_LUA="$here/../host/ardour_send_track.lua" \
  timeout -k 10 $((run_for + 90)) ardour7-lua "$here/rt_session.lua" >"$home/session.log" 2>&1
status=$?
wait "$client_pid"
client_status=$?
client_pid=
grep -E '^(ok|FAIL|PASS)' "$home/session.log"
cat "$home/client.log"
if [ $status -ne 0 ] || ! grep -q '^PASS$' "$home/session.log"; then
  tail -n 30 "$home/session.log"
  echo "FAIL: the session run ended with status $status"
  exit 1
fi
[ $client_status -eq 0 ] || { echo "FAIL: the browser did not stream"; exit 1; }
[ -f "$report" ] || { echo "FAIL: the interposer left no report"; exit 1; }
[ "$(wc -l <"$report")" -eq 1 ] || { cat "$report"; echo "FAIL: not one report"; exit 1; }
echo "audio thread: $(cat "$report")"
set -- $(cat "$report")
# process_calls N instances N allocations N deallocations N locks N waits N io N
[ "$2" -gt 1000 ] || { echo "FAIL: only $2 process calls were watched"; exit 1; }
[ "$4" -ge 1 ] || { echo "FAIL: no instance reached the interposer"; exit 1; }
violations=$(( $6 + $8 + ${10} + ${12} + ${14} ))
[ "$violations" -eq 0 ] || { echo "FAIL: $violations forbidden calls on the audio thread"; exit 1; }
echo "PASS: $2 process calls, no allocation, lock, wait or system call"
exit 0
