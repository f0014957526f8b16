#!/bin/sh
# `cmake --install BUILD --component bundle` puts the bundle into $HOME/.vst3, reading HOME when
# it runs, and leaves the code executable.
set -eu
build=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home cmake --install "$build" --component bundle >/dev/null
code="$home/.vst3/Pelora Send.vst3/Contents/x86_64-linux/Pelora Send.so"
[ -f "$code" ] || { echo "not installed: $code"; exit 1; }
[ -x "$code" ] || { echo "not executable: $code"; exit 1; }
cmp "$code" "$build/Pelora Send.vst3/Contents/x86_64-linux/Pelora Send.so"
echo "installed into $home/.vst3"
