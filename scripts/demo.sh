#!/usr/bin/env bash
# The demo: the installed "Pelora Send.vst3" in tools/pelora-host, playing a stereo test signal
# (a different tone on each channel, or ARGS="--input file.wav") in real time at 48 kHz with the
# plug-in's editor open, and the receiver page in the browser. ARGS given to make are passed to
# pelora-host.
#
#   demo.sh --check BUILD CALLER_DIR   before anything is built: ARGS, then the display (on
#                                      macOS: the open command instead)
#   demo.sh BUILD CALLER_DIR           the demo itself (after `make install`)
#
# `make demo` runs the check, installs, then runs the demo. CALLER_DIR is the directory the user
# typed the command in: relative file names in ARGS are taken from there (make -C changes the
# directory before anything runs).
set -euo pipefail

check_only=false
if [[ "${1:-}" == "--check" ]]; then
  check_only=true
  shift
fi
project=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
caller_dir=${2:-$PWD}
[[ "$build" == /* ]] || build="$project/$build"

fail() {
  echo "demo: $1" >&2
  exit "${2:-2}"
}

# The host's options that take a value, and those that take none (see pelora-host --help).
resolved_args=()
resolve_args() {
  local words=() i option value
  read -r -a words <<<"${ARGS:-}" # split on blanks, never globbed
  for ((i = 0; i < ${#words[@]}; i++)); do
    option=${words[i]}
    case "$option" in
      --editor) resolved_args+=("$option") ;;
      --info | --help) fail "ARGS: $option is not for the demo (run pelora-host $option directly)" ;;
      --block | --rate | --seconds | --input | --block-times)
        value=${words[i + 1]:-}
        [[ -n "$value" && "$value" != --* ]] || fail "ARGS: $option needs a value (for example ARGS=\"$option $(example_for "$option")\")"
        ((i += 1))
        case "$option" in
          --block | --rate | --seconds)
            [[ "$value" =~ ^[0-9]+([.][0-9]+)?$ ]] || fail "ARGS: $option needs a number, not \"$value\"" ;;
          --input | --block-times)
            [[ "$value" == /* ]] || value="$caller_dir/$value" ;;
        esac
        if [[ "$option" == --input ]]; then
          [[ -e "$value" ]] || fail "ARGS: --input: no such file: $value"
          [[ -f "$value" ]] || fail "ARGS: --input: not a file: $value"
          [[ -r "$value" ]] || fail "ARGS: --input: cannot read $value (permissions)"
        fi
        resolved_args+=("$option" "$value")
        ;;
      *) fail "ARGS: unknown option \"$option\" (the demo passes --input FILE, --rate R, --block N, --seconds S, --block-times FILE to pelora-host)" ;;
    esac
  done
}

example_for() {
  case "$1" in
    --input) echo "song.wav" ;;
    --block-times) echo "times.txt" ;;
    --rate) echo "44100" ;;
    --block) echo "256" ;;
    *) echo "10" ;;
  esac
}

# On Linux the editor is an X11 window: a display must be set, and a local one must exist. On
# macOS it is a Cocoa window of the desktop session, and the page is opened with open(1).
check_display() {
  case "$(uname -s)" in
    Darwin)
      command -v open >/dev/null 2>&1 ||
        fail "macOS's open command is missing from PATH (the demo opens the receiver page with it)" 1
      return 0
      ;;
    MINGW* | MSYS* | CYGWIN*) return 0 ;; # the window system of the desktop session
  esac
  if [[ -z "${DISPLAY:-}" ]]; then
    cat >&2 <<EOF
demo: no display (DISPLAY is not set, e.g. over SSH): the demo opens the plug-in's window and a
browser. Run "make demo" in a terminal of your desktop session, or over "ssh -X".

The same road runs headless in the end-to-end test, under Xvfb and headless Chromium:
    ctest --test-dir $build -L e2e --output-on-failure
(its screenshots land in $build/tests/e2e/artifacts).
EOF
    exit 1
  fi
  if [[ "$DISPLAY" =~ ^:([0-9]+)(\.[0-9]+)?$ && ! -S "/tmp/.X11-unix/X${BASH_REMATCH[1]}" ]]; then
    fail "no X server answers on DISPLAY=$DISPLAY (/tmp/.X11-unix/X${BASH_REMATCH[1]} is missing)" 1
  fi
}

resolve_args
check_display
$check_only && exit 0

cd "$project"
case "$(uname -s)" in
  Darwin) bundle="$HOME/Library/Audio/Plug-Ins/VST3/Pelora Send.vst3" ;;
  *) bundle="$HOME/.vst3/Pelora Send.vst3" ;;
esac
host=""
for candidate in "$build/tools/pelora-host/pelora-host" "$build/tools/pelora-host"; do
  [[ -f "$candidate" && -x "$candidate" ]] && { host=$candidate; break; }
done
[[ -n "$host" ]] || fail "pelora-host is not built in $build (run: make)" 1
[[ -d "$bundle" ]] || fail "$bundle is not installed (run: make install)" 1

server_pid=""
cleanup() { [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true; }
trap cleanup EXIT

page=""
if command -v node >/dev/null 2>&1; then
  # Browsers run the page's modules and its AudioWorklet only from http://127.0.0.1, not from
  # a file: serve the page for as long as the demo runs, on its fixed port (39740) unless that one
  # is taken (serve.mjs then says which port it uses instead).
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
  "$project/scripts/open-page.sh" "$page" 2>/dev/null ||
    echo "     (could not open a browser: open the address above yourself)"
else
  echo "  2. The receiver page needs Node.js to be served (node web/serve.mjs); it is in $project/web/examples/receiver-page/index.html."
fi
echo "  Close the plug-in's window or press Ctrl+C here to stop."

# In the background, so that Ctrl+C or a TERM to this script reaches the host as a TERM (it then
# stops cleanly) and the page server is stopped after it.
"$host" "$bundle" --editor ${resolved_args[@]+"${resolved_args[@]}"} &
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
