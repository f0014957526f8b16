#!/usr/bin/env bash
# The demo: the installed "Pelora Send.vst3" in tools/pelora-host, playing a stereo test signal
# (a different tone on each channel, or ARGS="--input file.wav") in real time at 48 kHz with the
# plug-in's editor open, and the receiver page in the browser. `make demo` runs it after
# installing the bundle; ARGS given to make are passed to pelora-host.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
case "$(uname -s)" in
  Darwin) bundle="$HOME/Library/Audio/Plug-Ins/VST3/Pelora Send.vst3" ;;
  *) bundle="$HOME/.vst3/Pelora Send.vst3" ;;
esac

if [[ -z "${DISPLAY:-}" ]]; then
  cat <<EOF
The demo needs a display: it opens the plug-in's window and a browser, and DISPLAY is not set
(no graphical session, e.g. over SSH). Run "make demo" in a terminal of your desktop session,
or over "ssh -X".

The same road runs headless in the end-to-end test, under Xvfb and headless Chromium:
    ctest --test-dir $build -L e2e --output-on-failure
(its screenshots land in $build/tests/e2e/artifacts).
EOF
  exit 0
fi

host=""
for candidate in "$build/tools/pelora-host/pelora-host" "$build/tools/pelora-host"; do
  [[ -f "$candidate" && -x "$candidate" ]] && { host=$candidate; break; }
done
[[ -n "$host" ]] || { echo "demo: pelora-host is not built in $build (run: make)" >&2; exit 1; }
[[ -d "$bundle" ]] || { echo "demo: $bundle is not installed (run: make install)" >&2; exit 1; }

server_pid=""
cleanup() { [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true; }
trap cleanup EXIT

page=""
if command -v node >/dev/null 2>&1; then
  # Browsers run the page's modules and its AudioWorklet only from http://127.0.0.1, not from
  # a file: serve web/ on a free loopback port for as long as the demo runs.
  url_file=$(mktemp)
  node web/serve.mjs >"$url_file" &
  server_pid=$!
  for _ in $(seq 50); do [[ -s "$url_file" ]] && break; sleep 0.1; done
  page=$(head -n 1 "$url_file")
  rm -f "$url_file"
fi

echo "Pelora Send demo: $bundle"
echo "  1. In the plug-in's window click \"Получить код\"."
if [[ -n "$page" ]]; then
  echo "  2. In the receiver page ($page) type the code and click Connect."
  if command -v xdg-open >/dev/null 2>&1; then
    xdg-open "$page" >/dev/null 2>&1 || echo "     (could not open a browser: open the address above yourself)"
  fi
else
  echo "  2. The receiver page needs Node.js to be served (node web/serve.mjs); it is in $(pwd)/web/index.html."
fi
echo "  Close the plug-in's window or press Ctrl+C here to stop."

# In the background, so that Ctrl+C or a TERM to this script reaches the host as a TERM (it then
# stops cleanly) and the page server is stopped after it.
# shellcheck disable=SC2086 # ARGS is a list of options, split on purpose
"$host" "$bundle" --editor ${ARGS:-} &
host_pid=$!
trap 'kill -TERM "$host_pid" 2>/dev/null || true' INT TERM
status=0
wait "$host_pid" || status=$?
if ((status > 128)); then
  # A trapped signal ended the wait early: the host's own status comes from a second one.
  status=0
  wait "$host_pid" || status=$?
fi
exit "$status"
