#!/usr/bin/env bash
# One owner of the tunnel, and a kill switch that outlives the service, with
# the traffic of a program in the client namespace counted on the link:
# - beside the connected service, a root console run refuses at once, names
#   the owner and changes nothing;
# - SIGKILL to the service while the kill switch is armed: nothing leaves
#   while it is gone; the restarted service keeps the block and says so;
#   the member's disconnect then leaves the namespace as before.
#   ownership_lab.sh BUILD_DIR
set -uo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lab.sh
. "$here/lab.sh"
lab_require_root
# shellcheck source=service_env.sh
. "$here/service_env.sh"
# shellcheck source=leaks.sh
. "$here/leaks.sh"
rc=0
trap service_env_down EXIT
service_env_up "$build" || exit 1
fail() { echo "FAIL $*"; rc=1; }

before=$(lab_vpn_client_state)
leaks_start && sleep 1 && leaks_stop "no client (baseline)"
{ [ "$LEAK4" -gt 0 ] && [ "$LEAK6" -gt 0 ] && [ "$LEAKQ" -gt 0 ]; } || fail "no baseline: the lab's paths do not carry"

start_service || exit 1
out=$(printf 'alice\nsecret\n' | as "$member" login --server https://198.18.2.2:8443 2>&1) || fail "login: $out"
out=$(as "$member" connect --kill-switch 2>&1) || fail "connect: $out"
connected=$(lab_vpn_client_state)

# A second client as root, with the same machine folder as the service.
mkdir -p "$LAB_DIR/home2"
HOME=$LAB_DIR/home2 XDG_CACHE_HOME=$LAB_DIR/home2/.cache XDG_DATA_HOME=$LAB_DIR/home2/.local/share \
  ip netns exec "$LAB_CLI" "$build/tests/lab/vpn/marlo_lab_settings" https://198.18.2.2:8443 alice secret
leaks_start
second=$(HOME=$LAB_DIR/home2 XDG_CACHE_HOME=$LAB_DIR/home2/.cache XDG_DATA_HOME=$LAB_DIR/home2/.local/share \
  ip netns exec "$LAB_CLI" unshare --mount --propagation private \
  sh -c 'mount --bind "$0" /var/lib && exec timeout --foreground 60 "$1" -connect-smoke' "$LAB_DIR/svc-varlib" "$bin" 2>&1)
code=$?
sleep 1
leaks_stop "a second client beside the connected service"
echo "SECOND CLIENT: exit $code: $(grep -m1 -E "holds the tunnel|正占用隧道" <<<"$second")"
[ "$code" = 1 ] || fail "the second client: exit $code, want 1"
grep -Eq "another marlo \(pid $(service_pid), the service\) holds the tunnel|另一个 marlo（pid $(service_pid)，服务）正占用隧道" <<<"$second" ||
  fail "the second client does not name the owner: $second"
grep -q 'CONNECTED' <<<"$second" && fail "the second client connected"
[ "$(lab_vpn_client_state)" = "$connected" ] || { fail "the second client changed the namespace"; diff <(echo "$connected") <(lab_vpn_client_state) | head; }
[ "$LEAK4$LEAK6$LEAKQ" = 000 ] || fail "traffic left outside the tunnel beside the second client"
grep -q '^Status: Connected$' <<<"$(as "$member" status 2>&1)" || fail "the service is no longer connected"

# SIGKILL: the service cannot clean up; the filter must hold on its own.
pid=$(service_pid)
leaks_start
kill -KILL "$pid"
wait "$svc" 2>/dev/null
svc=
sleep 1
leaks_stop "after SIGKILL to the service (kill switch armed)"
[ "$LEAK4$LEAK6$LEAKQ" = 000 ] || fail "traffic left outside the tunnel after SIGKILL"

start_service || exit 1
leaks_start
status=$(as "$member" status 2>&1)
sleep 1
leaks_stop "the restarted service, before the user disconnects"
[ "$LEAK4$LEAK6$LEAKQ" = 000 ] || fail "traffic left outside the tunnel after the restart"
echo "STATUS after the restart: $(tr '\n' ' ' <<<"$status")"
grep -Eq 'kill switch is blocking traffic; disconnect to release|Kill Switch 正在阻断流量；断开连接即可解除' <<<"$status" ||
  fail "the restarted service does not say that the kill switch holds: $status"

out=$(as "$member" disconnect 2>&1) || fail "disconnect: $out"
for _ in $(seq 1 60); do [ "$(lab_vpn_client_state)" = "$before" ] && break; sleep 0.05; done
n=$(diff <(echo "$before") <(lab_vpn_client_state) | grep -c '^[<>]')
echo "RESIDUE after the disconnect: $n lines of difference"
[ "$n" = 0 ] || { fail "the namespace changed"; diff <(echo "$before") <(lab_vpn_client_state) | head -20; }
ip netns exec "$LAB_CLI" nft list tables 2>/dev/null | grep -q marlo && fail "the filter stayed"
[ "$(ip netns exec "$LAB_CLI" curl -s --max-time 5 http://198.18.4.2:8080/)" = 198.18.1.2 ] || fail "traffic does not flow directly again"

if [ $rc -ne 0 ]; then echo "--- service log"; tail -40 "$LAB_DIR/service.log"; fi
exit $rc
