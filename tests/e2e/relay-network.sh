#!/usr/bin/env bash
# Runs a command in a network namespace of its own with loopback and one veth pair whose end
# relay0 has the address 10.39.74.1: the relay's server needs an interface other than loopback
# for its media (Janus never gathers candidates on loopback), and this one exists only here.
#   relay-network.sh CMD ARGS…    exits 77 (skipped) where no such namespace can be made
set -euo pipefail
if unshare -n true 2>/dev/null; then
  flags=-n
elif unshare -rn true 2>/dev/null; then
  flags=-rn  # without privileges: in a user namespace of its own
else
  echo "skipped: cannot make a network namespace here" >&2
  exit 77
fi
exec unshare "$flags" bash -c '
  ip link set lo up &&
  ip link add relay0 type veth peer name relay1 &&
  ip addr add 10.39.74.1/24 dev relay0 &&
  ip link set relay0 up && ip link set relay1 up || { echo "skipped: no veth interface can be made here" >&2; exit 77; }
  exec "$@"' bash "$@"
