#!/usr/bin/env bash
# Two namespaces joined by a veth pair, both made for this run only: an echo
# peer in one, the monitor's test in the other. Nothing touches the root
# namespace; everything is removed on exit.
set -u
prog=$1
if [ "$(id -u)" != 0 ] || ! ip netns list >/dev/null 2>&1; then
  echo "skipped: needs root and ip netns"
  exit 77
fi

sfx=$$
ns_mon=mtrm$sfx ns_peer=mtrp$sfx
if_mon=mtrm$sfx if_peer=mtrp$sfx
echo_pid=

cleanup() {
  if [ -n "$echo_pid" ]; then
    kill "$echo_pid" 2>/dev/null
    wait "$echo_pid" 2>/dev/null
  fi
  ip netns del "$ns_mon" 2>/dev/null
  ip netns del "$ns_peer" 2>/dev/null
}
trap cleanup EXIT

set -e
ip netns add "$ns_mon"
ip netns add "$ns_peer"
ip -n "$ns_mon" link add "$if_mon" type veth peer name "$if_peer" netns "$ns_peer"
ip -n "$ns_mon" addr add 198.18.9.1/30 dev "$if_mon"
ip -n "$ns_peer" addr add 198.18.9.2/30 dev "$if_peer"
ip -n "$ns_mon" link set lo up
ip -n "$ns_mon" link set "$if_mon" up
ip -n "$ns_peer" link set "$if_peer" up
set +e

timeout --foreground 60 ip netns exec "$ns_peer" "$prog" --echo 198.18.9.2 5201 &
echo_pid=$!

# `ip netns exec` mounts a /sys of the namespace, so the interface's
# statistics files are the veth's own.
MARLO_LAB_IF=$if_mon MARLO_LAB_PEER=198.18.9.2 MARLO_LAB_PORT=5201 \
  timeout --foreground 60 ip netns exec "$ns_mon" "$prog"
