# Sourced by the Ardour tests, with $bundle set: skips (exit 77) without Ardour 7, makes a private
# HOME with the bundle linked into $HOME/.vst3, and gives `run_ardour` (Ardour's tools in that
# HOME, XDG variables unset) and `scan_bundle LOG`. The caller removes $home when done.
ardour_lib=/usr/lib/ardour7
scanner=$ardour_lib/ardour-vst3-scanner
if [ ! -x "$scanner" ] || ! command -v ardour7-lua >/dev/null 2>&1; then
  echo "Ardour 7 is not installed: skipped"
  exit 77
fi

home=$(mktemp -d)
mkdir -p "$home/.vst3"
ln -s "$bundle" "$home/.vst3/Pelora Send.vst3"
linked="$home/.vst3/Pelora Send.vst3"
run_ardour() {
  env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME HOME="$home" "$@"
}

# Scans the bundle on the very path Ardour will see (the Lua host never scans by itself), with the
# scanner's output in LOG; fails unless the scanner accepted it. The scanner exits 0 even when it
# refuses a module, so it is judged by what it prints.
scan_bundle() {
  # Ardour takes a cached scan for stale unless the module is older than the cache: give a module
  # built a moment ago time to age before it is scanned.
  module="$bundle/Contents/x86_64-linux/Pelora Send.so"
  while [ $(( $(date +%s) - $(stat -c %Y "$module") )) -lt 2 ]; do sleep 1; done
  run_ardour env LD_LIBRARY_PATH="$ardour_lib" timeout 60 "$scanner" -f -v "$linked" >"$1" 2>&1
  ! grep -q '\[ERROR\]' "$1" && grep -q 'Found Plugin: Pelora Send' "$1"
}
