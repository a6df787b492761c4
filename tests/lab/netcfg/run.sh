#!/usr/bin/env bash
# The route manager on real routing tables: a client namespace whose
# physical uplink is a veth to a gateway namespace, with a tun device (made
# by the test program) standing in for the tunnel.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../common/netns.sh"
lab_require_root
prog=$1 data=$2
id=$$
cli=mlnc$id gw=mlng$id
trap lab_cleanup EXIT
lab_ns "$cli"
lab_ns "$gw"
lab_veth "$cli" "mvc$id" "$gw" "mvg$id"
ip -n "$gw" addr add 198.18.1.1/24 dev "mvg$id"
ip -n "$cli" addr add 198.18.1.2/24 dev "mvc$id"
ip -n "$cli" route add default via 198.18.1.1 dev "mvc$id"
LAB_TUN="mtn$id" LAB_UPLINK="mvc$id" LAB_DATA="$data" \
  timeout --foreground 240 ip netns exec "$cli" "$prog" --gtest_brief=1
