# Sourced by the GUI tests and by scripts/run.sh --window: the servers that
# marlo.exe meets, for a portal origin built into the exe.
#
# gui_servers_up WORK PORTAL_EXE PORTAL_ORIGIN USER PASS
#   makes a test CA (WORK/ca.pem, WORK/ca.der) and a certificate for the
#   portal's host name and the profile host's; starts the local portal
#   (PORTAL_EXE, with the account USER:PASS) and, on a loopback address of
#   the run's own (127.x.y.z, another when one is taken), the TLS front that
#   passes the portal's name on to it and the profile host; writes WORK/hosts,
#   the system's hosts file plus those names, for the caller to bind-mount
#   over /etc/hosts in a mount namespace of its own. Sets gui_server_url (the
#   server URL to sign in with), gui_portal_pid, gui_hosts_pid; on failure
#   returns 1 with gui_error set.
gui_servers_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

gui_servers_up() {
  local work=$1 portal_exe=$2 portal_origin=$3 user=$4 pass=$5
  local portal_host portal_port profile_host=profile.nimbar.test profile_port=8443 upstream addr
  portal_host=$(sed -E 's#^[a-z]+://([^/:]+).*#\1#' <<<"$portal_origin")
  portal_port=$(sed -nE 's#^[a-z]+://[^/:]+:([0-9]+).*#\1#p' <<<"$portal_origin")
  [[ -n $portal_port ]] || portal_port=443
  gui_server_url=https://$profile_host:$profile_port

  (
    cd "$work"
    # The CA signs with RSA: Wine's certificate checks reject an ECDSA
    # signature whose r or s is shorter than 32 bytes (about 1 in 128).
    openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Marlo GUI test CA" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
      -days 2 -keyout ca.key -out ca.pem 2>/dev/null
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$portal_host" \
      -keyout web.key -out web.csr 2>/dev/null
    printf 'basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:%s,DNS:%s\nextendedKeyUsage=serverAuth\n' \
      "$portal_host" "$profile_host" >web.ext
    openssl x509 -req -in web.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 -extfile web.ext \
      -out web.pem 2>/dev/null
    openssl x509 -in ca.pem -outform DER -out ca.der
  ) || { gui_error="could not make the test certificates"; return 1; }

  "$portal_exe" --cert-dir "$work/portal" --port 0 --user "$user:$pass" >"$work/portal.out" 2>&1 &
  gui_portal_pid=$!
  for _ in $(seq 1 100); do grep -q '^portal ' "$work/portal.out" && break; sleep 0.1; done
  upstream=$(awk '/^portal /{sub("https://", "", $2); print $2}' "$work/portal.out")
  [[ -n $upstream ]] || { gui_error="the local portal did not start: $(cat "$work/portal.out")"; return 1; }

  cat >"$work/profile.xml" <<'X'
<?xml version="1.0" encoding="UTF-8"?>
<AnyConnectProfile><ServerList>
<HostEntry><HostName>东京节点</HostName><HostNameEn>Tokyo</HostNameEn><HostAddress>jp1.nimbar.test</HostAddress></HostEntry>
<HostEntry><HostName>新加坡节点</HostName><HostNameEn>Singapore</HostNameEn><HostAddress>sg1.nimbar.test</HostAddress></HostEntry>
</ServerList></AnyConnectProfile>
X
  gui_hosts_pid=
  for _ in 1 2 3 4 5; do
    addr=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
    rm -f "$work/hosts.ready"
    python3 "$gui_servers_here/gui_hosts.py" "$work/web.pem" "$work/web.key" "$addr" "$portal_port" \
      "$work/portal/ca.pem" "$upstream" "$profile_port" "$work/profile.xml" "$work/hosts.ready" \
      >"$work/hosts.out" 2>&1 &
    gui_hosts_pid=$!
    for _ in $(seq 1 100); do
      [[ -s $work/hosts.ready ]] && break
      kill -0 "$gui_hosts_pid" 2>/dev/null || break
      sleep 0.1
    done
    [[ -s $work/hosts.ready ]] && break
    gui_hosts_pid=
  done
  [[ -n $gui_hosts_pid ]] || { gui_error="the TLS front and profile host did not start: $(cat "$work/hosts.out")"; return 1; }
  { cat /etc/hosts; echo "$addr $portal_host $profile_host"; } >"$work/hosts"
}
