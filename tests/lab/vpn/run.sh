#!/usr/bin/env bash
# Runs the VPN lab program in the client namespace of a fresh lab.
#   run.sh LAB_PROGRAM NATIVE_DIR
set -uo pipefail
prog=$(realpath "$1") native=$(realpath "$2")
filter=${3:-*}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lab.sh
. "$here/lab.sh"
trap lab_vpn_down EXIT
lab_vpn_up || exit 1

# Server-side actions the program asks for while it runs.
control=$LAB_DIR/control.sh
cat >"$control" <<C
#!/usr/bin/env bash
exec 2>>$LAB_DIR/control.log
set -x
touch $LAB_DIR/capture.pids
# The gateway namespace's processes but the leak counter and the link's resolver.
server_pids() { ip netns pids $LAB_GW | grep -vxF -f $LAB_DIR/capture.pids | grep -vxF -f $LAB_DIR/keep.pids; }
case \$1 in
  disconnect) ip netns exec $LAB_GW occtl -s $LAB_DIR/occtl.sock disconnect user "\$2" >/dev/null ;;
  stop)
    # The main process ends its workers itself, which tell their clients.
    [ -f $LAB_DIR/ocserv.pid ] && kill "\$(cat $LAB_DIR/ocserv.pid)" 2>/dev/null
    for i in \$(seq 1 100); do [ -z "\$(server_pids)" ] && break; sleep 0.1; done
    server_pids | xargs -r kill -9
    rm -f $LAB_DIR/ocserv.pid ;;
  start)
    sed -i "s/^max-same-clients = .*/max-same-clients = \${2:-0}/" $LAB_DIR/ocserv.conf
    setsid ip netns exec $LAB_GW timeout --foreground 600 ocserv -f -c $LAB_DIR/ocserv.conf \
      </dev/null >>$LAB_DIR/ocserv.log 2>&1 &
    for i in \$(seq 1 100); do
      ip netns exec $LAB_GW ss -ltn | grep -q '198.18.3.1:443' && exit 0
      sleep 0.05
    done
    exit 1 ;;
  iperf-start)
    # One iperf3 test against the inet namespace's far address, then it ends.
    setsid ip netns exec $LAB_INET timeout --foreground 120 iperf3 -s -1 -B 198.18.4.2 \
      </dev/null >>$LAB_DIR/iperf.log 2>&1 &
    for i in \$(seq 1 100); do
      ip netns exec $LAB_INET ss -ltn | grep -q '198.18.4.2:5201' && exit 0
      sleep 0.05
    done
    exit 1 ;;
  capture-start)
    # Counts what reaches the gateway from the client outside the tunnel.
    rm -f $LAB_DIR/capture.out $LAB_DIR/capture.out.ready
    setsid ip netns exec $LAB_GW timeout --foreground 300 python3 $here/leak_counter.py g0 198.18.3.1 198.18.1.0/24 \
      198.18.4.2 9999 $LAB_DIR/capture.out </dev/null >>$LAB_DIR/capture.log 2>&1 &
    echo \$! >$LAB_DIR/capture.pid
    for i in \$(seq 1 200); do
      if [ -s $LAB_DIR/capture.out.ready ]; then
        cat $LAB_DIR/capture.pid $LAB_DIR/capture.out.ready >$LAB_DIR/capture.pids
        exit 0
      fi
      sleep 0.05
    done
    exit 1 ;;
  dns-count) cat $LAB_DIR/dns-link.count ;;
  # A second network on the client's link, as another access point's.
  subnet-on) ip -n $LAB_GW addr add 198.18.5.1/24 dev g0 ;;
  subnet-off) ip -n $LAB_GW addr del 198.18.5.1/24 dev g0 ;;
  capture-stop)
    kill "\$(cat $LAB_DIR/capture.pid)"
    for i in \$(seq 1 200); do [ -f $LAB_DIR/capture.out ] && break; sleep 0.05; done
    cat $LAB_DIR/capture.out ;;
esac
C
chmod +x "$control"

export MARLO_LAB_NATIVE_DIR=$native MARLO_LAB_CONTROL=$control MARLO_LAB_SERVER=https://198.18.3.1
rc=0
ip netns exec "$LAB_CLI" "$prog" --gtest_filter="$filter:-*Untrusted*" || rc=1
# Without the lab CA in its store the client must refuse the server.
mv "/etc/netns/$LAB_CLI/ssl" "$LAB_DIR/ssl.trusted"
ip netns exec "$LAB_CLI" "$prog" --gtest_filter="*Untrusted*" || rc=1
mv "$LAB_DIR/ssl.trusted" "/etc/netns/$LAB_CLI/ssl"
# The console client end to end: connect test in global mode, then split.
check() {  # check NAME FILE PATTERN...
  local name=$1 file=$2
  shift 2
  local p
  for p in "$@"; do
    grep -Eq "$p" "$file" || { echo "FAIL $name: no line matching: $p"; cat "$file"; rc=1; }
  done
}
before=$(lab_vpn_client_state)
MARLO_SMOKE_HOLD=1s lab_vpn_console "$native" -connect-smoke >"$LAB_DIR/smoke.out" 2>&1 || { echo "FAIL -connect-smoke exit $?"; rc=1; }
check connect-smoke "$LAB_DIR/smoke.out" '^CONNECTED mode=global' \
  '^EXITIP global foreign-ipify 192\.168\.99\.[0-9]+ raw=' '^EXITIP global cn-3322 192\.168\.99\.' \
  '^DISCONNECTED$' '^=== connect-smoke PASS ===$'
[ "$(lab_vpn_client_state)" = "$before" ] || { echo "FAIL connect-smoke changed the client namespace"; rc=1; }
lab_vpn_console "$native" -vpn-e2e split >"$LAB_DIR/split.out" 2>&1 || { echo "FAIL -vpn-e2e split exit $?"; rc=1; }
check vpn-e2e "$LAB_DIR/split.out" '^CONNECTED mode=split' '^EXITIP split foreign-icanhaz 192\.168\.99\.' \
  '^EXITIP split cn-3322 198\.18\.1\.2 raw=' '^=== connect-smoke PASS ===$'
[ "$(lab_vpn_client_state)" = "$before" ] || { echo "FAIL vpn-e2e split changed the client namespace"; rc=1; }
grep -E '^(CONNECTED|EXITIP|DISCONNECTED|===)' "$LAB_DIR/smoke.out" "$LAB_DIR/split.out"

# Stopped from outside during a split-mode session: Ctrl-C and SIGTERM end it
# through the normal disconnect; after SIGKILL the next start (of any mode)
# undoes what the killed run left. Each must leave the namespace as before.
residue() {  # residue NAME: lines of difference from the state before
  diff <(echo "$before") <(lab_vpn_client_state) >"$LAB_DIR/residue-$1.diff"
  grep -c '^[<>]' "$LAB_DIR/residue-$1.diff"
}
for sig in INT TERM KILL; do
  out=$LAB_DIR/stop-$sig.out
  MARLO_SMOKE_SPLIT=1 MARLO_SMOKE_HOLD=10m lab_vpn_console "$native" -connect-smoke >"$out" 2>&1 &
  job=$!
  for _ in $(seq 1 1200); do grep -q '^CONNECTED mode=split' "$out" && break; kill -0 "$job" 2>/dev/null || break; sleep 0.05; done
  pid=$(lab_vpn_console_pid -connect-smoke)
  if ! grep -q '^CONNECTED mode=split' "$out" || [ -z "$pid" ]; then
    echo "FAIL SIG$sig: the session did not come up"; cat "$out"; rc=1; kill "$job" 2>/dev/null; wait "$job"; continue
  fi
  kill -"$sig" "$pid"
  wait "$job"; code=$?
  if [ "$sig" = KILL ]; then
    echo "RESIDUE after SIGKILL, before the next start: $(residue KILL-left) lines"
    # A damaged disk: a garbage line amid the killed run's journal costs only
    # that line.
    for j in "$LAB_DIR"/varlib/NimbarClient/changes-*.journal; do sed -i '2a ? garbage \x01 from a damaged disk' "$j"; done
    lab_vpn_console "$native" -selftest >"$LAB_DIR/after-kill.out" 2>&1
    check "start after SIGKILL" "$LAB_DIR/after-kill.out" '^restored [1-9][0-9]* changes left by an earlier run$' \
      '1 lines not understood, kept aside'
    grep -E '^restored |not understood' "$LAB_DIR/after-kill.out"
  else
    want=$([ "$sig" = INT ] && echo 130 || echo 143)
    [ "$code" = "$want" ] || { echo "FAIL SIG$sig: exit $code, want $want"; rc=1; }
    check "SIG$sig" "$out" '^STOPPED '"$want"'$'
  fi
  n=$(residue "$sig")
  echo "RESIDUE after SIG$sig$([ "$sig" = KILL ] && echo ' and the next start'): $n lines of difference (routes of both families, addresses, links, DNS)"
  [ "$n" = 0 ] || { echo "FAIL SIG$sig left the namespace changed:"; cat "$LAB_DIR/residue-$sig.diff" | head -20; rc=1; }
done

if [ $rc -ne 0 ]; then
  echo "--- ocserv log"; tail -20 "$LAB_DIR/ocserv.log"
  echo "--- control log"; grep -E "^\+ (case|kill|\[ -f)|^\+\+ cat|^[^+]" "$LAB_DIR/control.log"
fi
exit $rc
