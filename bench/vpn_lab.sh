#!/usr/bin/env bash
# The client's tunnel against the openconnect command line, in one lab run
# (root): start-to-configured latency and iperf3 throughput through each,
# the median of RUNS runs of each.
#   bench/vpn_lab.sh BUILD_DIR [RUNS]
set -uo pipefail
build=$(realpath "$1")
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../tests/lab/vpn/lab.sh
. "$here/../tests/lab/vpn/lab.sh"
trap lab_vpn_down EXIT
lab_vpn_up || exit 1
ip netns exec "$LAB_INET" timeout --foreground 300 iperf3 -s -B 198.18.4.2 >/dev/null 2>&1 &
sleep 0.5

# RUNS iperf3 runs through whatever tunnel is up; the median receiver rate.
iperf_runs="for i in \$(seq 1 $runs); do iperf3 -c 198.18.4.2 -t 3 -f m; done"
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# The client first, then the command line, each on a fresh lab state.
out=$(ip netns exec "$LAB_CLI" "$build/bench/vpn_connect_bench" "$build" https://198.18.3.1 "$runs" \
  /bin/sh -c "$iperf_runs" 2>"$LAB_DIR/bench.err")
grep -v "^\[Info\]" "$LAB_DIR/bench.err" >&2
client_ms=$(awk '/^connect_ms/ {print $2}' <<<"$out")
client_iperf=$(awk '/receiver/ {print $7}' <<<"$out" | median)

# The command line: a minimal script that configures the tun and marks it done.
script=$LAB_DIR/oc-script.sh
cat >"$script" <<'S'
#!/bin/sh
if [ "$reason" = connect ]; then
  ip link set dev "$TUNDEV" up mtu "$INTERNAL_IP4_MTU"
  ip addr add "$INTERNAL_IP4_ADDRESS/32" dev "$TUNDEV"
  ip route add 0.0.0.0/1 dev "$TUNDEV"; ip route add 128.0.0.0/1 dev "$TUNDEV"
  ip route add 198.18.3.1/32 via 198.18.1.1 2>/dev/null
  touch "$MARK"
fi
exit 0
S
chmod +x "$script"
cli_ms=()
for i in $(seq 1 "$runs"); do
  rm -f "$LAB_DIR/mark"
  t0=$(date +%s%N)
  echo secret | MARK=$LAB_DIR/mark ip netns exec "$LAB_CLI" timeout --foreground 60 \
    openconnect --passwd-on-stdin -u alice -s "$script" https://198.18.3.1 >/dev/null 2>&1 &
  oc=$!
  for _ in $(seq 1 1000); do [ -f "$LAB_DIR/mark" ] && break; sleep 0.002; done
  t1=$(date +%s%N)
  cli_ms+=($(( (t1 - t0) / 1000000 )))
  if [ "$i" = "$runs" ]; then
    cli_iperf=$(ip netns exec "$LAB_CLI" /bin/sh -c "$iperf_runs" | awk '/receiver/ {print $7}' | median)
  fi
  kill -INT "$oc"; wait "$oc" 2>/dev/null
  ip -n "$LAB_CLI" route del 198.18.3.1/32 2>/dev/null
done
cli_median=$(printf '%s\n' "${cli_ms[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")

echo "openconnect command line: start -> tun configured median ${cli_median} ms; iperf3 median ${cli_iperf} Mbit/s"
echo "client session:           Connect -> Connected  median ${client_ms} ms; iperf3 median ${client_iperf} Mbit/s"
awk -v a="$client_ms" -v b="$cli_median" -v c="$client_iperf" -v d="$cli_iperf" \
  'BEGIN { printf "ratios: latency client/cli %.2f (goal <= 1.10), throughput client/cli %.2f (goal >= 0.95)\n", a / b, c / d }'
# The packet filter of split mode, with the whole mainland list.
ip netns exec "$LAB_CLI" "$build/bench/nft_filter_bench" "$build/data/chnroutes-v4" "$runs"
