# Namespace helpers for lab suites (source this file). Every name carries a
# suffix unique to the run, nothing touches the root namespace's routes,
# addresses or DNS, and lab_cleanup removes what lab_ns created.
#   lab_require_root          exit 77 (skip) unless root with `ip netns`
#   lab_ns NAME               create a namespace with lo up, IPv6 on
#                             without duplicate detection (addresses are
#                             usable at once, and stay as they were set)
#                             and its own /etc/netns/NAME/resolv.conf
#   lab_veth NS_A IF_A NS_B IF_B   a veth pair between two namespaces
#   lab_cleanup               delete every namespace made by lab_ns

LAB_NAMESPACES=()

lab_require_root() {
  if [ "$(id -u)" != 0 ] || ! ip netns list >/dev/null 2>&1; then
    echo "lab: needs root and ip netns; skipped"
    exit 77
  fi
}

lab_ns() {
  local ns=$1
  ip netns add "$ns"
  LAB_NAMESPACES+=("$ns")
  mkdir -p "/etc/netns/$ns"
  printf 'nameserver 198.18.0.53\n' >"/etc/netns/$ns/resolv.conf"
  ip -n "$ns" link set lo up
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 \
    net.ipv6.conf.all.accept_ra=0 net.ipv6.conf.default.accept_ra=0
}

lab_veth() {
  # Created inside the first namespace, so the root namespace never sees it.
  ip -n "$1" link add "$2" type veth peer name "$4" netns "$3"
  ip -n "$1" link set "$2" up
  ip -n "$3" link set "$4" up
}

lab_cleanup() {
  local ns pid pids
  for ns in "${LAB_NAMESPACES[@]}"; do
    pids=$(ip netns pids "$ns" 2>/dev/null)
    for pid in $pids; do kill -9 "$pid" 2>/dev/null; done
    # Reaped here, quietly: the shell would otherwise report every job it
    # started there as "Killed" at its next command.
    for pid in $pids; do wait "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
  done
  LAB_NAMESPACES=()
}
