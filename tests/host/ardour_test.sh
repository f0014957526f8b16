#!/bin/sh
# Ardour 7 against the built bundle, headless, in a private HOME (XDG variables unset, bundle
# linked into $HOME/.vst3):
#   ardour_test.sh scan BUNDLE      ardour-vst3-scanner accepts the bundle and finds our class
#   ardour_test.sh session BUNDLE   ardour_session.lua: track, plug-in, roll, save, reopen, remove
# Exits 77 (skipped) when Ardour 7 is not installed.
set -u
mode=$1
bundle=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/ardour_env.sh"
trap 'rm -rf "$home"' EXIT

scan_log="$home/scan.log"
if ! scan_bundle "$scan_log" || ! grep -q 'uid="50656C6F726153746572656F53656E64"' "$scan_log"; then
  cat "$scan_log"
  echo "FAIL: the scanner did not accept the bundle"
  exit 1
fi
if [ "$mode" = scan ]; then
  grep -E 'FactoryInfo|Class:|n_busses|Found Plugin|VST3Info' "$scan_log"
  echo "PASS"
  exit 0
fi

session_log="$home/session.log"
run_ardour env PELORA_SESSION_DIR="$home/session" PELORA_SESSION_NAME=pelora \
  PELORA_ARDOUR_LUA="$here/ardour_send_track.lua" \
  timeout -k 10 150 ardour7-lua "$here/ardour_session.lua" >"$session_log" 2>&1
status=$?
cat "$session_log"
if [ $status -ne 0 ] || ! grep -q '^PASS$' "$session_log"; then
  echo "FAIL: the session run ended with status $status"
  exit 1
fi
# The component state Ardour saved with the plug-in holds our document.
snapshot="$home/session/with-plugin.ardour"
document='{"version":"0.1.0","params":{},"fields":{}}'
if ! sed -n 's:.*<chunk>\(.*\)</chunk>.*:\1:p' "$snapshot" | base64 -d | grep -qaF "$document"; then
  echo "FAIL: the saved session does not hold the plug-in's state"
  exit 1
fi
echo "ok: the saved session holds the plug-in's state document"
exit 0
