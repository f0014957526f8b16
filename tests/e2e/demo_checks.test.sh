#!/usr/bin/env bash
# `make demo`'s checks, which run before anything is built: each bad ARGS is refused in one
# line with a non-zero status, relative --input names are taken from the directory the command
# was typed in (also through make -C), and a missing display is refused with a non-zero status.
# Then the demo's browser: as root Chromium with the flags it needs there, else xdg-open. On
# macOS (uname faked) no display is needed, but the open command is, and it opens the page.
#   demo_checks.test.sh <project folder>
set -uo pipefail
project=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/music"
: >"$work/music/song.wav"
failed=0

# expect <name> <status> <pattern of the first line of stderr> <command...>
expect() {
  local name=$1 want_status=$2 pattern=$3 status
  shift 3
  "$@" >"$work/out" 2>"$work/err"
  status=$?
  local first
  first=$(grep -v '^make' "$work/err" | head -n 1)
  if [[ $status -eq "$want_status" && "$first" =~ $pattern ]]; then
    echo "ok - $name"
  else
    echo "not ok - $name"
    echo "    status $status (wanted $want_status), stderr: $(cat "$work/err")"
    failed=1
  fi
}

check() { (cd "$work/music" && env -u DISPLAY ARGS="$1" "$project/scripts/demo.sh" --check "$work/build" "$work/music"); }
# Bad ARGS, each refused with status 2 in exactly one line: name | ARGS | that line.
refusals=(
  "--input without a file|--input|^demo: ARGS: --input needs a value"
  "--input followed by another option|--input --rate 44100|^demo: ARGS: --input needs a value"
  "a missing file|--input nothere.wav|^demo: ARGS: --input: no such file: $work/music/nothere.wav\$"
  "a folder instead of a file|--input .|^demo: ARGS: --input: not a file"
  "an unknown option|--loud|^demo: ARGS: unknown option \"--loud\""
  "a rate that is not a number|--rate fast|^demo: ARGS: --rate needs a number, not \"fast\"\$"
  "a rate with a unit after the number|--rate 48k|^demo: ARGS: --rate needs a number, not \"48k\"\$"
  "a block with a sign before the number|--block -256|^demo: ARGS: --block needs a number, not \"-256\"\$"
  "a block with a letter before the number|--block x256|^demo: ARGS: --block needs a number, not \"x256\"\$"
  "seconds with two decimal points|--seconds 1.2.3|^demo: ARGS: --seconds needs a number, not \"1.2.3\"\$"
  "seconds with a point and no digits after it|--seconds 10.|^demo: ARGS: --seconds needs a number, not \"10.\"\$"
)
# Runs a command whose stderr goes to $work/err (expect's): status 99 unless it said exactly one
# line besides make's own.
one_line() {
  "$@"
  local status=$?
  [[ $(grep -vc '^make' "$work/err") -eq 1 ]] || { echo "(not one line)" >&2; return 99; }
  return "$status"
}
for refusal in "${refusals[@]}"; do
  IFS='|' read -r name words pattern <<<"$refusal"
  expect "$name" 2 "$pattern" one_line check "$words"
done
expect "good ARGS, no display: refused with a non-zero status" 1 '^demo: no display' check "--input song.wav --rate 44100"
no_server() { (cd "$work/music" && DISPLAY=:65000 ARGS="" "$project/scripts/demo.sh" --check "$work/build" "$work/music"); }
expect "a display without an X server" 1 '^demo: no X server answers on DISPLAY=:65000' no_server

# As on a Mac: a PATH of only what the checks run, with a uname that says Darwin, and an open
# command or none.
mac_bin() {
  local bin="$work/$1" tool
  mkdir -p "$bin"
  for tool in bash dirname; do ln -sf "$(command -v "$tool")" "$bin/$tool"; done
  printf '#!/bin/sh\n[ "$1" = -s ] && echo Darwin || echo "Darwin 23.0.0"\n' >"$bin/uname"
  chmod +x "$bin/uname"
  echo "$bin"
}
mac_with_open=$(mac_bin mac-open)
printf '#!/bin/sh\nexit 0\n' >"$mac_with_open/open"
chmod +x "$mac_with_open/open"
mac_without_open=$(mac_bin mac-no-open)
mac_check() { (cd "$work/music" && env -u DISPLAY PATH="$1" ARGS="$2" "$project/scripts/demo.sh" --check "$work/build" "$work/music"); }
expect "macOS: good ARGS, no display, open present: accepted" 0 '^$' mac_check "$mac_with_open" "--input song.wav"
expect "macOS: bad ARGS are refused as elsewhere" 2 '^demo: ARGS: --input: no such file' one_line mac_check "$mac_with_open" "--input nothere.wav"
expect "macOS: no open command: refused with a non-zero status" 1 "^demo: macOS's open command is missing" one_line mac_check "$mac_without_open" ""

# Through make -C from another folder: the file is found where the user is, and the checks stop
# the demo before make builds or installs anything (no build folder appears).
make_c() { (cd "$work/music" && env -u DISPLAY make -s -C "$project" demo BUILD="$work/build" ARGS="$1"); }
expect "make -C: a relative --input name is taken from the caller's folder" 2 '^demo: no display' make_c "--input song.wav"
expect "make -C: a name missing there is reported with its full path" 2 "no such file: $work/music/other.wav\$" make_c "--input other.wav"
expect "make demo ARGS=\"--rate 48k\": one line, and make stops" 2 '^demo: ARGS: --rate needs a number, not "48k"$' one_line make_c "--rate 48k"
if [[ -e "$work/build" ]]; then
  echo "not ok - the checks run before the build"
  failed=1
else
  echo "ok - the checks run before the build"
fi
# The browser, with stand-ins for chromium and xdg-open that write down how they were run.
mkdir "$work/bin" "$work/home"
for name in chromium xdg-open open; do
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/%s.args.tmp" && mv "%s/%s.args.tmp" "%s/%s.args"\n' \
    "$work" "$name" "$work" "$name" "$work" "$name" >"$work/bin/$name"
  chmod +x "$work/bin/$name"
done
page=http://127.0.0.1:39740/
# The script runs from a copy here: the other user may not reach the checkout (a clone in a
# folder of mode 700, as mktemp makes them), and the script needs nothing beside itself.
cp "$project/scripts/open-page.sh" "$work/bin/open-page.sh"
# open_page <user or ""> runs open-page.sh (as that user), then waits for a stand-in's record.
open_page() {
  rm -f "$work"/*.args
  local runner=()
  [[ -n "$1" ]] && runner=(setpriv --reuid="$1" --regid="$1" --clear-groups)
  env PATH="$work/bin:$PATH" HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" \
    ${runner[@]+"${runner[@]}"} "$work/bin/open-page.sh" "$page"
  for _ in $(seq 100); do compgen -G "$work/*.args" >/dev/null && return 0; sleep 0.05; done
  return 1
}
# opened_with <name> <line>...: that stand-in alone ran, with each line among its arguments.
opened_with() {
  local name=$1 line
  shift
  [[ -f "$work/$name.args" ]] || return 1
  [[ $(compgen -G "$work/*.args" | wc -l) -eq 1 ]] || return 1
  for line in "$@"; do grep -qxF -- "$line" "$work/$name.args" || return 1; done
}
# On macOS, root or not: the default browser through open.
if PATH="$work/mac-open:$PATH" open_page "" && opened_with open "$page"; then
  echo "ok - on macOS the demo opens the page with open"
else
  echo "not ok - on macOS the demo opens the page with open"
  failed=1
fi
if [[ $(id -u) -eq 0 ]]; then
  chmod 777 "$work" "$work/home" # the other user runs the stand-ins and writes their records here
  if open_page "" && opened_with chromium --no-sandbox "--user-data-dir=$work/home/.cache/pelora-send-demo-browser" "--app=$page"; then
    echo "ok - as root the demo opens Chromium without its sandbox, in a profile of its own"
  else
    echo "not ok - as root the demo opens Chromium without its sandbox, in a profile of its own"
    cat "$work"/*.args 2>/dev/null | sed 's/^/    /'
    failed=1
  fi
  if command -v setpriv >/dev/null 2>&1; then
    if open_page 65534 && opened_with xdg-open "$page"; then
      echo "ok - anyone else gets the default browser through xdg-open"
    else
      echo "not ok - anyone else gets the default browser through xdg-open"
      failed=1
    fi
  fi
elif open_page "" && opened_with xdg-open "$page"; then
  echo "ok - a user who is not root gets the default browser through xdg-open"
else
  echo "not ok - a user who is not root gets the default browser through xdg-open"
  failed=1
fi
exit $failed
