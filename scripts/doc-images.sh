#!/usr/bin/env bash
# Regenerates the pictures of docs/user-guide.md from the screenshots that the browser tests
# take (the editor under Xvfb, the receiver page in Chromium): runs those tests, then copies the
# screenshots into docs/images. Nothing is drawn by hand.
#   scripts/doc-images.sh [build folder]     (default: build; needs a configured, built tree)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
artifacts="$build/tests/e2e/artifacts"
ctest --test-dir "$build" -R '^e2e_(browser|public_site)$' --output-on-failure

# The test's file name, then the name in docs/images.
pictures=(
  editor-ready.png editor-ready.png
  editor-code.png editor-code.png
  editor-on-air.png editor-on-air.png
  editor-port-busy.png editor-port-busy.png
  receiver.png receiver-streaming.png
  receiver-ended.png receiver-ended.png
  public-site/browser-asks.png receiver-browser-asks.png
  public-site/receiver-blocked.png receiver-blocked.png
)
mkdir -p docs/images
for ((i = 0; i < ${#pictures[@]}; i += 2)); do
  from="$artifacts/${pictures[i]}"
  [[ -f "$from" ]] || { echo "doc-images: $from is missing (did the browser tests skip?)" >&2; exit 1; }
  cp "$from" "docs/images/${pictures[i + 1]}"
done
echo "docs/images: $((${#pictures[@]} / 2)) pictures copied from $artifacts"
