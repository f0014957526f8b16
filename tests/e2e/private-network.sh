#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with only a loopback interface: a test that
# binds the plug-in's fixed port 39741 can then run beside others that bind it too.
#   private-network.sh --probe            exits 0 if a namespace can be made here
#   private-network.sh CMD ARGS…          runs CMD in one
#   private-network.sh --veth CMD ARGS…   runs CMD in one that also has a veth pair whose end
#                                         relay0 has the address 10.39.74.1, and exits 77
#                                         (skipped) where no such namespace can be made
# The relay's server needs an interface other than loopback for its media (Janus never gathers
# candidates on loopback): --veth gives it one that exists only in that namespace.
set -euo pipefail
veth=false
[[ "${1:-}" == --veth ]] && { veth=true; shift; }
# Where no namespace can be made: a test that needs the veth skips, any other fails.
cannot() {
  if $veth; then echo "skipped: $1" >&2; exit 77; fi
  echo "private-network: $1" >&2
  exit 1
}
if unshare -n true 2>/dev/null; then
  flags=-n
elif unshare -rn true 2>/dev/null; then
  flags=-rn  # without privileges: in a user namespace of its own
else
  cannot "cannot make a network namespace here"
fi
[[ "${1:-}" == --probe ]] && exit 0
setup='ip link set lo up'
if $veth; then
  setup+=' && ip link add relay0 type veth peer name relay1 && ip addr add 10.39.74.1/24 dev relay0'
  setup+=' && ip link set relay0 up && ip link set relay1 up'
  setup+=' || { echo "skipped: no veth interface can be made here" >&2; exit 77; }'
fi
exec unshare "$flags" bash -c "$setup"' && exec "$@"' bash "$@"
