#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine (64-bit), as CMake's emulator for it:
#
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
#
# The prefix is WINEPREFIX when set, else the build's own (wine-prefix/ beside the program's
# CMakeCache.txt, else under the cache folder), made on first use. Wine's own messages are off
# (WINEDEBUG=-all unless set). The program's CRLF line ends are turned into LF.
set -euo pipefail

loader=${PELORA_WINE:-/usr/lib/wine/wine64}
if [[ ! -x "$loader" ]]; then
  echo "wine-run: no 64-bit Wine at $loader: install Debian's wine64 (scripts/install-deps.sh windows-cross)" >&2
  exit 127
fi
export WINEDEBUG=${WINEDEBUG:--all}
if [[ -z "${WINEPREFIX:-}" ]]; then
  dir=$(cd "$(dirname "$1")" && pwd)
  while [[ "$dir" != / && ! -f "$dir/CMakeCache.txt" ]]; do dir=$(dirname "$dir"); done
  [[ -f "$dir/CMakeCache.txt" ]] || dir=${XDG_CACHE_HOME:-$HOME/.cache}/pelora-send
  export WINEPREFIX=$dir/wine-prefix
fi
mkdir -p "$WINEPREFIX"
# The first start makes the prefix (about 20 s; its complaint about 32-bit programs is harmless),
# once, however many programs start together.
(
  flock 9
  [[ -f "$WINEPREFIX/system.reg" ]] || "$loader" wineboot -i >/dev/null 2>&1 || true
) 9>"$WINEPREFIX.lock"
set +e
"$loader" "$@" | tr -d '\r'
status=${PIPESTATUS[0]}
exit "$status"
