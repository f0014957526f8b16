#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with only a loopback interface: a test that
# binds the plug-in's fixed port 39741 can then run beside others that bind it too.
#   private-network.sh --probe     exits 0 if a namespace can be made here
#   private-network.sh CMD ARGS…   runs CMD in one
set -euo pipefail
if unshare -n true 2>/dev/null; then
  flags=-n
elif unshare -rn true 2>/dev/null; then
  flags=-rn  # without privileges: in a user namespace of its own
else
  echo "private-network: cannot make a network namespace here" >&2
  exit 1
fi
[[ "${1:-}" == --probe ]] && exit 0
exec unshare "$flags" bash -c 'ip link set lo up && exec "$@"' bash "$@"
