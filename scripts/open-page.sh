#!/usr/bin/env bash
# Opens URL in a browser for the demo; says so in one line (status 1) when it cannot.
#   open-page.sh URL
# Chromium does not start as root unless it runs without its sandbox, and xdg-open passes it no
# flags, so as root this starts Chromium itself: --no-sandbox, a profile of the demo's own (not
# root's everyday one), and an app window that holds this page only, without an address bar.
# Anyone else gets their own default browser through xdg-open; on macOS everyone gets it through
# open.
set -euo pipefail
url=$1

if [[ $(uname -s) == Darwin ]]; then
  open "$url" >/dev/null 2>&1 && exit 0
  echo "could not open a browser: open $url yourself" >&2
  exit 1
fi

chromium=""
if [[ $(id -u) -eq 0 ]]; then
  for name in chromium chromium-browser google-chrome; do
    if command -v "$name" >/dev/null 2>&1; then
      chromium=$(command -v "$name")
      break
    fi
  done
fi

if [[ -n "$chromium" ]]; then
  profile="${XDG_CACHE_HOME:-$HOME/.cache}/pelora-send-demo-browser"
  mkdir -p "$profile"
  setsid "$chromium" --no-sandbox --user-data-dir="$profile" --no-first-run --no-default-browser-check \
    --app="$url" >/dev/null 2>&1 </dev/null &
  exit 0
fi
if command -v xdg-open >/dev/null 2>&1 && xdg-open "$url" >/dev/null 2>&1; then
  exit 0
fi
echo "could not open a browser: open $url yourself" >&2
exit 1
