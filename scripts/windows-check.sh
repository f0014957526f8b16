#!/usr/bin/env bash
# The Windows stage of CI: cross-builds the bundle, its tests and pelora-host with MinGW-w64
# (`make windows`), checks the DLL's exports and imports, then runs every Windows test under
# Wine in a prefix of the build's own, each with a timeout.
#
#   scripts/windows-check.sh [BUILD]    BUILD defaults to build-windows
#
# The bridge's tests listen on the fixed port 127.0.0.1:39741, so the Wine runs get a private
# network (unshare -n, loopback only) when this process may make one; otherwise they use the
# machine's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
started=$(date +%s)
seconds_since() { echo $(( $(date +%s) - $1 )); }

make --no-print-directory windows WINDOWS_BUILD="$build" ${JOBS:+JOBS="$JOBS"}
echo "windows-check: cross build done after $(seconds_since "$started") s"

export WINEDEBUG=-all
export WINEPREFIX="$PWD/$build/wine-prefix"
wine_dir=/usr/lib/wine
# The editor's tests open windows: Wine draws them on an X server of this run's own, on the
# first free display number from 140.
xvfb_pid=""
display=140
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
if command -v Xvfb >/dev/null; then
  # -noreset: without it the server resets whenever its last client leaves, and a Wine window
  # opened during the reset fails to connect.
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
else
  echo "windows-check: no Xvfb (Debian's xvfb): the editor's tests will fail"
fi
# Ends this prefix's Wine server (only ours: it is found by the prefix) and our X server however
# the run ends.
trap '"$wine_dir/wineserver" -k 2>/dev/null || true; [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true' EXIT

if unshare -n true 2>/dev/null; then
  in_private_network() { unshare -n bash -c 'ip link set lo up && exec "$@"' bash "$@"; }
else
  echo "windows-check: cannot make a private network here; the tests use the machine's loopback"
  in_private_network() { "$@"; }
fi

# The prefix is made once per build folder (about 20 s the first time).
boot_started=$(date +%s)
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  mkdir -p "$WINEPREFIX"
  "$wine_dir/wine64" wineboot -i >/dev/null 2>&1 || true
  echo "windows-check: Wine prefix made in $(seconds_since "$boot_started") s"
fi

tests_started=$(date +%s)
log="$build/Testing/Temporary/LastTest.log"
status=0
in_private_network ctest --test-dir "$build" --output-on-failure -j 4 || status=$?
# One CTest test per executable: the GoogleTest cases each one ran.
if [[ -f "$log" ]]; then
  tr -d '\r' < "$log" | awk '
    / tests? from .* test suites? ran\./ { ran += $2 }
    /^\[  PASSED  \]/ { passed += $4 }
    /^\[  SKIPPED \] [0-9]+ tests?, listed below/ { skipped += $4 }
    END { printf "windows-check: GoogleTest cases under Wine: %d ran, %d passed, %d skipped\n",
                 ran, passed, skipped }'
fi
echo "windows-check: Wine tests took $(seconds_since "$tests_started") s;" \
     "the whole stage $(seconds_since "$started") s"
exit "$status"
