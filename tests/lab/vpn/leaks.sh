# Counting what leaves the client namespace outside the tunnel (source after
# lab.sh): a counter on the gateway's side of the client's link, a program
# in the client namespace that keeps sending and looking names up, and the
# queries the resolver on the client's link answered.
#   leaks_start; ...; leaks_stop NAME   (sets LEAK4 LEAK6 LEAKQ, prints a line)
# shellcheck shell=bash

_leak_counter= _leak_traffic= _leak_dns0=0

_leaks_wait_file() {
  local i
  for i in $(seq 1 200); do [ -s "$1" ] && return 0; sleep 0.05; done
  return 1
}

leaks_start() {
  rm -f "$LAB_DIR"/leak.out* "$LAB_DIR"/traffic.out*
  ip netns exec "$LAB_GW" timeout --foreground 300 python3 "$here/leak_counter.py" g0 198.18.3.1 198.18.1.0/24 \
    198.18.4.2 9999 "$LAB_DIR/leak.out" >>"$LAB_DIR/leak.log" 2>&1 &
  _leak_counter=$!
  _leaks_wait_file "$LAB_DIR/leak.out.ready" || { echo "the leak counter did not start"; return 1; }
  # The counter's own pid and its wrappers are not the server's.
  cat "$LAB_DIR/leak.out.ready" >>"$LAB_DIR/keep.pids"
  _leak_dns0=$(lab_vpn_link_dns_count)
  ip netns exec "$LAB_CLI" timeout --foreground 300 python3 "$here/probe_traffic.py" 198.18.4.2 fd18:4::2 9999 \
    "$LAB_DIR/traffic.out" >>"$LAB_DIR/traffic.log" 2>&1 &
  _leak_traffic=$!
  _leaks_wait_file "$LAB_DIR/traffic.out.ready" || { echo "the traffic did not start"; return 1; }
}

leaks_stop() {
  local name=$1 leaked probes leaked6 probes6 s4 s6 lookups
  kill "$(cat "$LAB_DIR/traffic.out.ready")" 2>/dev/null
  wait "$_leak_traffic" 2>/dev/null
  kill "$(cat "$LAB_DIR/leak.out.ready")" 2>/dev/null
  wait "$_leak_counter" 2>/dev/null
  _leaks_wait_file "$LAB_DIR/leak.out"
  read -r leaked probes leaked6 probes6 <"$LAB_DIR/leak.out"
  read -r s4 s6 lookups <"$LAB_DIR/traffic.out"
  LEAK4=$leaked LEAK6=$leaked6 LEAKQ=$(($(lab_vpn_link_dns_count) - _leak_dns0))
  echo "LEAK $name: $LEAK4 IPv4 and $LEAK6 IPv6 datagrams and $LEAKQ link-resolver queries outside the tunnel" \
    "(sent $s4 + $s6 datagrams, $lookups lookups)"
}
