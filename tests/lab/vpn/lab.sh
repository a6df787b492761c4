# The VPN lab (source this file): a client namespace behind a gateway
# namespace that runs ocserv, and an "internet" namespace with an echo
# server that answers the caller's address. Nothing touches the root
# namespace's network; lab_vpn_down removes everything.
#
#   cli  veth 198.18.1.2/24 fd18:1::2/64, default via 198.18.1.1 and fd18:1::1
#   gw   veth 198.18.1.1/24 fd18:1::1/64, lo 198.18.3.1/32 (ocserv tcp+udp 443),
#        veth 198.18.2.1/24 fd18:2::1/64, forwarding (both families);
#        a resolver on the client's link (198.18.1.1:53) that answers every
#        name with 198.18.66.66 and counts what it is asked
#   inet veth 198.18.2.2/24 fd18:2::2/64, lo 198.18.4.2/32 fd18:4::2/128 198.18.4.53/32,
#        default via 198.18.2.1 and fd18:2::1; IP echo on :8080 and :80
#        (HTTP) and :8443 and :443 (HTTPS, also serving /profile.xml); the
#        tunnel's resolver on 198.18.4.53:53 answers every name with 198.18.4.2
#   VPN pool 192.168.99.0/24, the tunnel's DNS server 198.18.4.53
# The client namespace's hosts file sends the client's built-in IP-echo
# services to that host: the foreign ones to 198.18.4.2 (through the tunnel
# in both modes), the mainland ones to 198.18.2.2 (direct in split mode).

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../common/netns.sh
. "$here/../common/netns.sh"

LAB_SUFFIX=${LAB_SUFFIX:-$$}
LAB_CLI=mcli$LAB_SUFFIX
LAB_GW=mgw$LAB_SUFFIX
LAB_INET=minet$LAB_SUFFIX
# The VPN server's name in the client namespace's hosts file and on its
# certificate; the node list names the server by its address unless
# LAB_NODE_ADDRESS says otherwise.
LAB_VPN_NAME=vpn.marlo-lab.test
LAB_NODE_ADDRESS=${LAB_NODE_ADDRESS:-198.18.3.1}
LAB_DIR=
LAB_OCSERV_PID=
LAB_ECHO_PID=
LAB_WEB_PID=
LAB_DNS_PIDS=

lab_vpn_certs() {
  local d=$LAB_DIR/pki
  mkdir -p "$d"
  cat >"$d/ca.tmpl" <<T
cn = "Marlo Lab CA"
ca
cert_signing_key
expiration_days = 2
T
  cat >"$d/server.tmpl" <<T
cn = "198.18.3.1"
ip_address = "198.18.3.1"
dns_name = "$LAB_VPN_NAME"
tls_www_server
encryption_key
signing_key
expiration_days = 2
T
  certtool --generate-privkey --outfile "$d/ca.key" >/dev/null 2>&1
  certtool --generate-self-signed --load-privkey "$d/ca.key" --template "$d/ca.tmpl" --outfile "$d/ca.crt" >/dev/null 2>&1
  certtool --generate-privkey --outfile "$d/server.key" >/dev/null 2>&1
  certtool --generate-certificate --load-privkey "$d/server.key" --load-ca-certificate "$d/ca.crt" \
    --load-ca-privkey "$d/ca.key" --template "$d/server.tmpl" --outfile "$d/server.crt" >/dev/null 2>&1
  # The web host (profile and HTTPS echo) answers on both of its addresses.
  cat >"$d/web.tmpl" <<T
cn = "198.18.2.2"
ip_address = "198.18.2.2"
ip_address = "198.18.4.2"
dns_name = "api.ipify.org"
tls_www_server
encryption_key
signing_key
expiration_days = 2
T
  certtool --generate-privkey --outfile "$d/web.key" >/dev/null 2>&1
  certtool --generate-certificate --load-privkey "$d/web.key" --load-ca-certificate "$d/ca.crt" \
    --load-ca-privkey "$d/ca.key" --template "$d/web.tmpl" --outfile "$d/web.crt" >/dev/null 2>&1
}

# Writes the server configuration; $1 is max-same-clients (0: unlimited).
lab_vpn_config() {
  cat >"$LAB_DIR/ocserv.conf" <<C
auth = "plain[passwd=$LAB_DIR/passwd]"
listen-host = 198.18.3.1
tcp-port = 443
udp-port = 443
run-as-user = nobody
run-as-group = nogroup
socket-file = $LAB_DIR/ocserv.sock
occtl-socket-file = $LAB_DIR/occtl.sock
pid-file = $LAB_DIR/ocserv.pid
server-cert = $LAB_DIR/pki/server.crt
server-key = $LAB_DIR/pki/server.key
isolate-workers = true
max-clients = 16
max-same-clients = ${1:-0}
rate-limit-ms = 0
max-ban-score = 0
keepalive = 32400
dpd = 90
mobile-dpd = 1800
try-mtu-discovery = false
device = vpns
ipv4-network = 192.168.99.0
ipv4-netmask = 255.255.255.0
dns = 198.18.4.53
tunnel-all-dns = true
route = default
dtls-legacy = true
cisco-client-compat = true
use-occtl = true
C
}

lab_vpn_start_server() {
  lab_vpn_config "${1:-0}"
  ip netns exec "$LAB_GW" timeout --foreground 600 ocserv -f -c "$LAB_DIR/ocserv.conf" >"$LAB_DIR/ocserv.log" 2>&1 &
  LAB_OCSERV_PID=$!
  local i
  for i in $(seq 1 100); do
    if ip netns exec "$LAB_GW" ss -ltn 2>/dev/null | grep -q '198.18.3.1:443'; then return 0; fi
    sleep 0.05
  done
  echo "ocserv did not start"; cat "$LAB_DIR/ocserv.log"; return 1
}

lab_vpn_stop_server() {
  if [ -n "$LAB_OCSERV_PID" ]; then
    kill "$LAB_OCSERV_PID" 2>/dev/null
    # ocserv's workers run in the gateway namespace; end them all but the
    # link's resolver.
    ip netns pids "$LAB_GW" 2>/dev/null | grep -vxF -f "$LAB_DIR/keep.pids" | while read -r pid; do
      kill "$pid" 2>/dev/null
    done
    wait "$LAB_OCSERV_PID" 2>/dev/null
    LAB_OCSERV_PID=
  fi
}

lab_vpn_up() {
  lab_require_root
  LAB_DIR=$(mktemp -d /tmp/marlo-vpnlab.XXXXXX)
  chmod 755 "$LAB_DIR"
  lab_ns "$LAB_CLI"; lab_ns "$LAB_GW"; lab_ns "$LAB_INET"
  lab_veth "$LAB_CLI" c0 "$LAB_GW" g0
  lab_veth "$LAB_GW" g1 "$LAB_INET" i0
  ip -n "$LAB_CLI" addr add 198.18.1.2/24 dev c0
  ip -n "$LAB_CLI" route add default via 198.18.1.1
  ip -n "$LAB_GW" addr add 198.18.1.1/24 dev g0
  ip -n "$LAB_GW" addr add 198.18.2.1/24 dev g1
  ip -n "$LAB_GW" addr add 198.18.3.1/32 dev lo
  ip -n "$LAB_GW" route add 198.18.4.2/32 via 198.18.2.2
  ip -n "$LAB_GW" route add 198.18.4.53/32 via 198.18.2.2
  ip netns exec "$LAB_GW" sysctl -qw net.ipv4.ip_forward=1
  # A router answers ARP only for its own addresses on that link: a
  # client's "on-link" guess for the server gets no answer here either.
  ip netns exec "$LAB_GW" sysctl -qw net.ipv4.conf.g0.arp_ignore=1 net.ipv4.conf.g0.arp_announce=2
  ip -n "$LAB_INET" addr add 198.18.2.2/24 dev i0
  ip -n "$LAB_INET" addr add 198.18.4.2/32 dev lo
  ip -n "$LAB_INET" route add default via 198.18.2.1
  # IPv6 on the whole path, as on most users' lines now.
  ip -n "$LAB_CLI" addr add fd18:1::2/64 dev c0 nodad
  ip -n "$LAB_CLI" -6 route add default via fd18:1::1
  ip -n "$LAB_GW" addr add fd18:1::1/64 dev g0 nodad
  ip -n "$LAB_GW" addr add fd18:2::1/64 dev g1 nodad
  ip -n "$LAB_GW" -6 route add fd18:4::2/128 via fd18:2::2
  ip netns exec "$LAB_GW" sysctl -qw net.ipv6.conf.all.forwarding=1
  ip -n "$LAB_INET" addr add fd18:2::2/64 dev i0 nodad
  ip -n "$LAB_INET" addr add fd18:4::2/128 dev lo
  ip -n "$LAB_INET" addr add 198.18.4.53/32 dev lo
  ip -n "$LAB_INET" -6 route add default via fd18:2::1
  # The client's resolver is the one on its link, as a home router's.
  printf 'nameserver 198.18.1.1\n' >"/etc/netns/$LAB_CLI/resolv.conf"

  lab_vpn_certs
  printf 'secret\nsecret\n' | ocpasswd -c "$LAB_DIR/passwd" alice
  printf 'secret\nsecret\n' | ocpasswd -c "$LAB_DIR/passwd" bob
  # The client namespace trusts the lab CA through its ordinary system store.
  cp -a /etc/ssl "/etc/netns/$LAB_CLI/ssl"
  cat "$LAB_DIR/pki/ca.crt" >>"/etc/netns/$LAB_CLI/ssl/certs/ca-certificates.crt"
  # The IP-echo hosts of the product build (NIMBAR_EXIT_IP_URLS of the presets).
  cat >"/etc/netns/$LAB_CLI/hosts" <<H
127.0.0.1 localhost
198.18.3.1 $LAB_VPN_NAME
198.18.4.2 api.ipify.org ipv4.icanhazip.com
198.18.2.2 members.3322.org myip.ipip.net
H

  cat >"$LAB_DIR/profile.xml" <<X
<?xml version="1.0" encoding="UTF-8"?>
<AnyConnectProfile><ServerList><HostEntry>
<HostName>实验室节点</HostName><HostNameEn>Lab node</HostNameEn><HostAddress>$LAB_NODE_ADDRESS</HostAddress>
</HostEntry></ServerList></AnyConnectProfile>
X
  ip netns exec "$LAB_INET" timeout --foreground 600 python3 "$here/echo_server.py" 8080,80 >"$LAB_DIR/echo.log" 2>&1 &
  LAB_ECHO_PID=$!
  ip netns exec "$LAB_INET" timeout --foreground 600 python3 "$here/echo_server.py" 8443,443 \
    "$LAB_DIR/pki/web.crt" "$LAB_DIR/pki/web.key" "$LAB_DIR/profile.xml" >"$LAB_DIR/web.log" 2>&1 &
  LAB_WEB_PID=$!
  ip netns exec "$LAB_GW" timeout --foreground 600 python3 "$here/dns_server.py" 198.18.1.1 198.18.66.66 \
    "$LAB_DIR/dns-link.count" >"$LAB_DIR/dns-link.log" 2>&1 &
  LAB_DNS_PIDS=$!
  echo "$LAB_DNS_PIDS" >"$LAB_DIR/keep.pids"
  ip netns exec "$LAB_INET" timeout --foreground 600 python3 "$here/dns_server.py" 198.18.4.53 198.18.4.2 \
    "$LAB_DIR/dns-tunnel.count" >"$LAB_DIR/dns-tunnel.log" 2>&1 &
  LAB_DNS_PIDS="$LAB_DNS_PIDS $!"
  local i
  for i in $(seq 1 100); do
    [ "$(ip netns exec "$LAB_INET" ss -ltn 2>/dev/null | grep -c ':8080 \|:8443 \|:80 \|:443 ')" = 4 ] &&
      [ -f "$LAB_DIR/dns-link.count" ] && [ -f "$LAB_DIR/dns-tunnel.count" ] && break
    sleep 0.05
  done
  cat "$LAB_DIR/dns-link.count.pid" >>"$LAB_DIR/keep.pids"
  lab_vpn_start_server 0
}

lab_vpn_down() {
  lab_vpn_stop_server
  # Stopped and reaped quietly, so the teardown prints nothing.
  local pid
  for pid in $LAB_ECHO_PID $LAB_WEB_PID $LAB_DNS_PIDS; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  LAB_ECHO_PID= LAB_WEB_PID= LAB_DNS_PIDS=
  lab_cleanup
  [ -n "$LAB_DIR" ] && rm -rf "$LAB_DIR"
  rm -rf /var/run/vpnc 2>/dev/null || true
}

# The console client in the client namespace, as a user runs it: a runtime
# folder of its own (the mainland list plus the lab's "mainland" network
# 198.18.2.0/24), settings for the lab written for a private home, then
#   lab_vpn_console BUILD_DIR ARGS...      (output on stdout)
lab_vpn_console() {
  local build=$1
  shift
  local app=$LAB_DIR/app
  if [ ! -x "$app/marlo" ]; then
    mkdir -p "$app/data" "$LAB_DIR/home"
    cp "$build/marlo" "$build/liboc_progress_bridge.so" "$build/vpnc-script-hostroute.sh" "$app/"
    { cat "$build/data/chnroutes-v4"; echo "198.18.2.0/24"; } >"$app/data/chnroutes-v4"
    HOME=$LAB_DIR/home XDG_CACHE_HOME=$LAB_DIR/home/.cache XDG_DATA_HOME=$LAB_DIR/home/.local/share \
      ip netns exec "$LAB_CLI" "$build/tests/lab/vpn/marlo_lab_settings" https://198.18.2.2:8443 alice secret
  fi
  # A /var/lib of the lab's keeps the client's machine folder off the host,
  # and keeps it from one run to the next (the change journal of a run that
  # was killed is read by the next start).
  mkdir -p "$LAB_DIR/varlib"
  HOME=$LAB_DIR/home XDG_CACHE_HOME=$LAB_DIR/home/.cache XDG_DATA_HOME=$LAB_DIR/home/.local/share \
    ip netns exec "$LAB_CLI" unshare --mount --propagation private \
    sh -c 'mount --bind "$0" /var/lib && exec timeout --foreground 120 "$@"' "$LAB_DIR/varlib" "$app/marlo" "$@"
}

# The pid of the console client running in the client namespace with the
# switch $1, once it runs (at most 10 s), else nothing.
lab_vpn_console_pid() {
  local i pid
  for i in $(seq 1 200); do
    for pid in $(ip netns pids "$LAB_CLI"); do
      [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = marlo ] &&
        tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "$1" && { echo "$pid"; return 0; }
    done
    sleep 0.05
  done
  return 1
}

# Queries the resolver on the client's link has answered so far.
lab_vpn_link_dns_count() { cat "$LAB_DIR/dns-link.count"; }

# Everything of the client namespace that a connection may change.
lab_vpn_client_state() {
  ip -n "$LAB_CLI" -4 route show table all
  ip -n "$LAB_CLI" -6 route show table all
  ip -n "$LAB_CLI" -o addr
  ip -n "$LAB_CLI" -o link
  ip netns exec "$LAB_CLI" nft list ruleset 2>/dev/null
  cat "/etc/netns/$LAB_CLI/resolv.conf"
}
