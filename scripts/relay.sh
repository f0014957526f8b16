#!/usr/bin/env bash
# Runs the WebRTC server that lets listeners elsewhere hear what the receiver page shares: Janus
# (Debian's package), its VideoRoom plugin forwarding the page's stream to every listener, and
# its WebSocket transport for the pages' signalling. Nothing here touches the plug-in: it keeps
# serving 127.0.0.1 only, to the one page it admits.
#
#   scripts/relay.sh start [--address IP] [--port N] [--room N] [--dir DIR] [--stun HOST:PORT]
#   scripts/relay.sh stop  [--dir DIR]
#   scripts/relay.sh status [--dir DIR]
#   scripts/relay.sh janus                prints the Janus that start runs (exit 3: there is none)
#
#   --address  the IPv4 address Janus serves on, signalling and media alike (default 127.0.0.1,
#              where the media take this machine's other interfaces; a LAN address of this
#              machine to let other machines in)
#   --port     the WebSocket port (default 39742; Debian's own janus service takes 8188)
#   --room     the room's number (default 1; its roll call of listeners is that plus 1000000000)
#   --dir      the folder the server's configuration, secrets, log and PID live in (default
#              ~/.local/state/pelora-relay); made with mode 0700 and owned by this script alone
#   --stun     a STUN server for Janus to learn its public address by, when it sits behind NAT
#
# The Janus it runs is the one scripts/install-deps.sh relay unpacks from Debian's package into
# $PELORA_DEPS_DIR/janus (~/.cache/pelora-send/janus), else Debian's package installed system-wide;
# where there is neither, start runs install-deps.sh relay first.
#
# start writes a configuration of its own into DIR (nothing under /etc is read or changed), makes
# new random secrets there (mode 0600), starts Janus in the background and creates the room:
#   - rooms are created only with the admin key (DIR/admin.key), which never leaves DIR;
#   - listening needs the room's PIN (DIR/room.pin), which goes into the listeners' link;
#   - publishing needs the room's secret (DIR/room.secret), which the sharing page is given.
# It prints the server's address, the room and the PIN, and where the secret is; never the
# secret or the admin key. stop ends that Janus by the PID it recorded.
#
# Listeners behind NAT reach Janus through its public address (--stun, or a 1:1 NAT) and, where
# UDP is blocked, through a TURN server (Debian's coturn); docs/user-guide.md describes both.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '7,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
fail() { echo "relay: $*" >&2; exit 2; }

command=${1:-}
[[ -n "$command" ]] || usage
shift
address=127.0.0.1 port=39742 room=1 dir="${HOME:-/root}/.local/state/pelora-relay" stun=""
while [[ $# -gt 0 ]]; do
  [[ $# -ge 2 && "$2" != --* ]] || fail "$1 needs a value"
  case "$1" in
    --address) address=$2 ;;
    --port) port=$2 ;;
    --room) room=$2 ;;
    --dir) dir=$2 ;;
    --stun) stun=$2 ;;
    *) fail "unknown option '$1'" ;;
  esac
  shift 2
done

# Every value that goes into a configuration file or a command is checked here first.
valid_ipv4() {
  [[ "$1" =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]] || return 1
  local part
  for part in "${BASH_REMATCH[@]:1}"; do ((10#$part <= 255)) || return 1; done
}
valid_number() { [[ "$1" =~ ^[1-9][0-9]{0,8}$ ]] && ((10#$1 >= $2 && 10#$1 <= $3)); }
valid_ipv4 "$address" || fail "not an IPv4 address: '$address'"
[[ "$address" != 0.0.0.0 ]] || fail "name one address of this machine, not 0.0.0.0"
valid_number "$port" 1 65535 || fail "not a port number: '$port'"
valid_number "$room" 1 999999999 || fail "a room is a number from 1 to 999999999, not '$room'"
if [[ -n "$stun" ]]; then
  [[ "$stun" =~ ^([A-Za-z0-9.-]{1,253}):([0-9]{1,5})$ ]] && valid_number "${BASH_REMATCH[2]}" 1 65535 ||
    fail "--stun is HOST:PORT, not '$stun'"
fi
[[ "$dir" != *$'\n'* && "$dir" != *'"'* && "$dir" != *'\'* ]] || fail "the folder's name holds a quote, backslash or line break"
[[ "$command" != start ]] || mkdir -p "$dir"
[[ ! -d "$dir" ]] || dir=$(cd "$dir" && pwd)
pid_file="$dir/janus.pid"

running_pid() {
  [[ -f "$pid_file" ]] || return 1
  local pid
  pid=$(<"$pid_file")
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  # The PID is ours only while that process is still Janus started with this folder's config.
  [[ -r "/proc/$pid/cmdline" ]] && tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qxF "$dir/janus.jcfg" || return 1
  echo "$pid"
}

stop() {
  local pid
  if ! pid=$(running_pid); then
    echo "relay: no server of $dir is running"
    rm -f "$pid_file"
    return 0
  fi
  kill -TERM "$pid"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$pid_file"; echo "relay: stopped ($pid)"; return 0; }
    sleep 0.1
  done
  echo "relay: Janus ($pid) did not end within 10 s of SIGTERM: killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$pid_file"
}

# Sets janus (the binary) and janus_lib (the folder of its plugins and transports); fails where
# neither the project's unpacked Janus nor Debian's installed package is there.
deps_dir=${PELORA_DEPS_DIR:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/pelora-send}
find_janus() {
  local files
  if [[ -x "$deps_dir/janus/usr/bin/janus" ]]; then
    janus=$(readlink -f "$deps_dir/janus/usr/bin/janus")
    janus_lib=$(dirname "$(dirname "$janus")")
    janus_lib=$(echo "$janus_lib"/lib/*/janus)
  elif janus=$(command -v janus); then
    # (The package's file list is read whole first: a grep that stops early would end dpkg -L by SIGPIPE.)
    files=$(dpkg -L janus 2>/dev/null || true)
    janus_lib=$(grep -m1 '/janus/plugins/libjanus_videoroom\.so' <<<"$files") || return 1
    janus_lib=$(dirname "$(dirname "$janus_lib")")
  else
    return 1
  fi
  [[ -d "$janus_lib/plugins" ]]
}

case "$command" in
  janus)
    if find_janus; then echo "$janus"; exit 0; fi
    echo "relay: no Janus here (scripts/install-deps.sh relay unpacks Debian's)" >&2; exit 3 ;;
  stop) stop; exit 0 ;;
  status)
    if pid=$(running_pid); then echo "relay: running ($pid), ws://$(<"$dir/address")"; exit 0; fi
    echo "relay: not running"; exit 3 ;;
  start) ;;
  *) usage ;;
esac

if pid=$(running_pid); then fail "a server of $dir is running already ($pid): stop it first"; fi
find_janus || "$here/install-deps.sh" relay
find_janus || fail "no Janus could be installed"
command -v node >/dev/null || fail "node is needed to create the room"
# Debian's package starts a Janus of its own with the stock configuration (every address, rooms
# for anyone): say so, as this script changes nothing outside its folder.
if command -v systemctl >/dev/null && systemctl is-active --quiet janus 2>/dev/null; then
  echo "relay: note: Debian's own janus service is running with its stock configuration (port 8188 on" \
       "every address, open room creation); 'sudo systemctl disable --now janus' stops it" >&2
fi

# Janus's own modules: VideoRoom and the WebSocket transport only, linked into folders of ours.
videoroom=("$janus_lib"/plugins/libjanus_videoroom.so*)
websockets=("$janus_lib"/transports/libjanus_websockets.so*)
[[ -e "${videoroom[0]}" ]] || fail "Janus's VideoRoom plugin is not in $janus_lib"
[[ -e "${websockets[0]}" ]] || fail "Janus's WebSocket transport is not in $janus_lib"
umask 077
chmod 0700 "$dir"
mkdir -p "$dir/plugins" "$dir/transports" "$dir/empty"
rm -f "$dir"/plugins/* "$dir"/transports/*
ln -s "${videoroom[0]}" "$dir/plugins/libjanus_videoroom.so"
ln -s "${websockets[0]}" "$dir/transports/libjanus_websockets.so"

secret() { od -An -N24 -tx1 /dev/urandom | tr -d ' \n'; }
secret >"$dir/admin.key"
secret >"$dir/room.secret"
od -An -N4 -tu4 /dev/urandom | awk '{ printf "%08d", $1 % 100000000 }' >"$dir/room.pin"
chmod 0600 "$dir/admin.key" "$dir/room.secret" "$dir/room.pin"
admin_key=$(<"$dir/admin.key")

# Media go over the named address; Janus never gathers on a loopback interface, so with the
# default 127.0.0.1 (signalling for this machine's pages only) it offers this machine's other
# interfaces, which a browser on this machine reaches as well.
enforce_line=""
[[ "$address" == 127.* ]] || enforce_line="	ice_enforce_list = \"$address\""
stun_lines=""
if [[ -n "$stun" ]]; then
  stun_lines="	stun_server = \"${stun%:*}\"
	stun_port = ${stun##*:}"
fi
cat >"$dir/janus.jcfg" <<EOF
general: {
	configs_folder = "$dir"
	plugins_folder = "$dir/plugins"
	transports_folder = "$dir/transports"
	events_folder = "$dir/empty"
	loggers_folder = "$dir/empty"
	debug_level = 3
	server_name = "Pelora relay"
	session_timeout = 30
	hide_dependencies = true
	protected_folders = [ "/bin", "/boot", "/dev", "/etc", "/lib", "/proc", "/sbin", "/sys", "/usr", "/var" ]
}
media: {
	rtp_port_range = "20000-40000"
	no_media_timer = 1
}
nat: {
	nice_debug = false
$enforce_line
$stun_lines
}
plugins: {
}
transports: {
}
EOF
cat >"$dir/janus.plugin.videoroom.jcfg" <<EOF
general: {
	admin_key = "$admin_key"
	lock_rtp_forward = true
}
EOF
cat >"$dir/janus.transport.websockets.jcfg" <<EOF
general: {
	json = "plain"
	ws = true
	ws_port = $port
	ws_ip = "$address"
	wss = false
	ws_logging = "err"
}
admin: {
	admin_ws = false
	admin_wss = false
}
EOF
echo "$address:$port" >"$dir/address"

"$janus" -C "$dir/janus.jcfg" -F "$dir" -i "$address" -L "$dir/janus.log" -N -o \
  </dev/null >/dev/null 2>&1 &
echo $! >"$pid_file"

# The room, once the WebSocket transport answers; its PIN and secret come from the files.
if ! node --experimental-websocket "$here/relay-room.mjs" "ws://$address:$port" "$room" "$dir" 2>"$dir/room.err"; then
  cat "$dir/room.err" >&2
  stop >/dev/null
  fail "the room could not be created (Janus's log: $dir/janus.log)"
fi
echo "relay: Janus ($(<"$pid_file")) serves ws://$address:$port, room $room"
echo "relay: listeners need the PIN $(<"$dir/room.pin") (it goes into their link)"
echo "relay: the sharing page needs the room's secret, in $dir/room.secret (mode 0600)"
echo "relay: stop it with: $0 stop --dir $dir"
