#!/usr/bin/env bash
# The Linux product as a user meets it: the service (root) in the lab's
# client namespace, the command line as an unprivileged member of the group
# marlo, an outsider refused, the tunnel kept without a client, and the
# namespace exactly as before after disconnect and after SIGTERM. Then the
# service among several users and hostile clients (service_clients.py): a
# session only its owner or root may end, and whose details only they see;
# clients that hang up, hoard connections, forge log lines, flood requests
# or leave a connect stalled.
#   service_lab.sh BUILD_DIR      (MARLO_BIN=/usr/bin/marlo: the installed one)
set -uo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lab.sh
. "$here/lab.sh"
lab_require_root
# shellcheck source=service_env.sh
. "$here/service_env.sh"
rc=0
trap service_env_down EXIT
service_env_up "$build" || exit 1

fail() { echo "FAIL $*"; rc=1; }
# CPU ticks (user + system) and resident kB of the service's process.
ticks() { awk '{ print $14 + $15 }' "/proc/$(service_pid)/stat"; }
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$(service_pid)/status"; }
# wait_for FILE: bounded wait until a client's signal file exists.
wait_for() {
  local i
  for i in $(seq 1 600); do [ -s "$1" ] && return 0; sleep 0.05; done
  fail "no $1"
  return 1
}
said=  # everything the command line printed under LANG=C.UTF-8
# check_json TEXT STATE [PYTHON CONDITION on d]: the documented object of status --json.
check_json() {
  python3 - "$1" "$2" "${3:-True}" <<'PY'
import json, sys
d = json.loads(sys.argv[1])
keys = ["schema", "state", "nodeName", "nodeAddress", "mode", "killSwitch", "transport", "since",
        "downBitsPerSecond", "upBitsPerSecond", "error"]
assert list(d) == keys, d
assert d["schema"] == 1 and d["state"] == sys.argv[2], d
assert isinstance(d["downBitsPerSecond"], (int, float)) and isinstance(d["killSwitch"], bool), d
assert eval(sys.argv[3]), d
PY
}
expect() {  # expect NAME OUTPUT PATTERN...
  local name=$1 text=$2
  shift 2
  local p
  for p in "$@"; do grep -Eq -- "$p" <<<"$text" || fail "$name: no line matching '$p' in: $text"; done
}

before=$(lab_vpn_client_state)
start_service || exit 1

out=$(printf 'alice\nsecret\n' | as "$member" login --server https://198.18.2.2:8443 2>&1) || fail "login: $out"
expect login "$out" 'Account alice stored'
out=$(as "$member" nodes 2>&1) || fail "nodes: $out"
expect nodes "$out" $'Lab node\t198.18.3.1'
out=$(as "$member" connect --split 2>&1) || fail "connect: $out"
expect connect "$out" '^Connected to Lab node \(split mode\)$'
# The command line has ended; the tunnel stays.
out=$(as "$member" status 2>&1) || fail "status: $out"
expect status "$out" '^Status: Connected$' '^Node: .*198\.18\.3\.1' '^Mode: split$' '^Down: .*  Up: '
grep -q 'dev c0' <<<"$(ip -n "$LAB_CLI" route get 198.18.4.2)" && fail "the tunnel went with the command line"
[ "$(ip netns exec "$LAB_CLI" curl -s --max-time 5 http://198.18.4.2:8080/)" != 198.18.1.2 ] || fail "traffic bypasses the tunnel"
json=$(as "$member" status --json) || fail "status --json"
check_json "$json" connected 'd["mode"]=="split" and d["nodeAddress"]=="198.18.3.1" and d["since"]>0 and d["error"] is None' ||
  fail "status --json: $json"
# A refused second connect leaves the running session's mode and node shown.
out=$(as "$member" connect 2>&1) && fail "a second connect was taken: $out"
said+=$out
out=$(as "$member" status 2>&1)
expect "status after a refused connect" "$out" '^Status: Connected$' '^Mode: split$'
said+=$out
start_ns=$(date +%s%N)
for _ in 1 2 3 4 5; do as "$member" status >/dev/null; done
echo "STATUS 'marlo status' with a session up: $(( ($(date +%s%N) - start_ns) / 5000000 )) ms a call (runuser, ip netns exec and process start included)"
# The service's own answer: a status request on the socket, median of 50.
python3 - <<'P'
import socket, time
t = []
for _ in range(50):
    s = socket.socket(socket.AF_UNIX)
    a = time.perf_counter()
    s.connect("/run/marlo/marlo.sock")
    s.sendall(b'{"v":1,"op":"status"}\n')
    buf = b""
    while not buf.endswith(b"\n"):
        buf += s.recv(4096)
    t.append((time.perf_counter() - a) * 1000)
    s.close()
t.sort()
print(f"STATUS the service answers a status request in {t[25]:.2f} ms (median of 50, connect included)")
P

out=$(as "$outsider" status 2>&1); code=$?
[ "$code" = 3 ] || fail "an outsider must be refused with 3, got $code: $out"
expect outsider "$out" 'Permission denied'
out=$(as "$member" bogus 2>&1); [ $? = 2 ] || fail "an unknown command must exit 2"

# Another member sees that the session runs and whose it is; not where it
# goes, and they cannot end it.
out=$(as "$member2" disconnect 2>&1) && fail "another member ended the session: $out"
expect "another member's disconnect" "$out" "in use by $member; ask them or use sudo"
out=$(as "$member2" status 2>&1) || fail "another member's status: $out"
expect "another member's status" "$out" '^Status: Connected$' "^Used by: $member\$"
grep -q '198\.18\.' <<<"$out" && fail "another member's status shows addresses: $out"
sub2=$LAB_DIR/$member2/events
as_client "$member2" subscribe "$sub2" "$sub2.ready" >/dev/null &
sub2_pid=$!
wait_for "$sub2.ready"

out=$(as "$member" disconnect 2>&1) || fail "disconnect: $out"
said+=$out
[ "$(lab_vpn_client_state)" = "$before" ] || { fail "disconnect left the namespace changed"; diff <(echo "$before") <(lab_vpn_client_state) | head; }
wait "$sub2_pid"
grep -q '"state": "disconnected"' "$sub2" || fail "the other member's subscription missed the state: $(cat "$sub2")"
grep -Eq '"type": "(log|traffic)"|198\.18\.|"detail": "[^"]' "$sub2" &&
  fail "the other member's subscription got the owner's details: $(grep -E '"type": "(log|traffic)"|198\.18\.|"detail": "[^"]' "$sub2" | head -5)"

# A subscriber that hangs up: the service goes back to sleep.
as_client "$member" hangup >/dev/null || fail "the hanging-up client"
t0=$(ticks)
sleep 5
echo "CPU the service in the 5 s after a subscriber hung up: $(($(ticks) - t0)) ticks"
[ $(($(ticks) - t0)) -lt 50 ] || fail "the service spins after a hang-up"

# One member hoards 1,000 connections: the others and root are still served,
# and the refusals are counted, not written one by one.
refusals0=$(grep -c 'too many connections from this user' "$LAB_DIR/service.log")
coproc HOARD { as_client "$member" hold 1000; }
read -r -t 120 hoard <&"${HOARD[0]}"
expect "hoarding member" "$hoard" '^held 8 refused 992$'
out=$(as "$member2" status 2>&1) || fail "another member not served beside 1,000 connections: $out"
out=$(as root status 2>&1) || fail "root not served beside 1,000 connections: $out"
[ -n "${HOARD[1]:-}" ] && eval "exec ${HOARD[1]}>&-"
wait "$HOARD_PID"
n=$(($(grep -c 'too many connections from this user' "$LAB_DIR/service.log") - refusals0))
echo "LOG 992 refused connections wrote $n lines"
[ "$n" -le 2 ] || fail "992 refusals wrote $n lines"

# Text from a client cannot forge a line; oversized fields do not reach the log.
size0=$(stat -c %s "$LAB_DIR/service.log")
big=$(printf 'n%.0s' $(seq 1 15000))
for _ in $(seq 1 20); do as_client "$member" connect https://198.18.2.2:1 "$big" u big >/dev/null; done
grown=$(($(stat -c %s "$LAB_DIR/service.log") - size0))
echo "LOG 20 connects with a 15 KB node added $grown bytes"
[ "$grown" -lt 65536 ] || fail "20 connects with a 15 KB node added $grown bytes to the log"
forged=$'\n2026-01-01 00:00:00.000 [INFO] service: stopped, network restored (forged)'
out=$(as_client "$member" connect "https://198.18.2.2:1$forged" "198.18.2.2:1$forged" "u$forged" "n$forged")
expect "forging connect" "$out" '^error '
grep -q 'forged' "$LAB_DIR/service.log" || fail "the forged text never reached the log (escaped)"
grep -En '^(2026-01-01|service: stopped, network restored \(forged\)|\[INFO\] service: stopped, network restored \(forged\))' \
  "$LAB_DIR/service.log" && fail "a client forged a line of the log"

# Disconnect while the connect is stalled (a server that accepts and never
# answers): the library is cancelled and the connect answers "cancelled".
ip netns exec "$LAB_INET" timeout 300 python3 -c '
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("198.18.2.2", 9443)); s.listen(16)
open(sys.argv[2], "w").write("listening\n")
held = []
while True:
    c, _ = s.accept(); held.append(c)
    open(sys.argv[1], "a").write("accepted\n")
' "$LAB_DIR/stall.accepted" "$LAB_DIR/stall.listening" &
stall=$!
wait_for "$LAB_DIR/stall.listening"
as_client "$member" connect https://198.18.2.2:9443 198.18.2.2:9443 u stall >"$LAB_DIR/stall.answer" &
stalled=$!
if wait_for "$LAB_DIR/stall.accepted"; then
  t0=$(date +%s%N)
  out=$(as "$member" disconnect 2>&1) || fail "disconnect during a stalled connect: $out"
  wait "$stalled"
  ms=$((($(date +%s%N) - t0) / 1000000))
  echo "CANCEL disconnect during a stalled connect: the connect answered after $ms ms: $(cat "$LAB_DIR/stall.answer")"
  grep -Eqi "^error '(connect cancelled|连接已取消)'" "$LAB_DIR/stall.answer" || fail "the stalled connect answered: $(cat "$LAB_DIR/stall.answer")"
  [ "$ms" -lt 5000 ] || fail "the stalled connect took $ms ms to answer the disconnect"
  # The one who asked hangs up while the connect is stalled: no spinning
  # either, and root (not the owner) ends it.
  : >"$LAB_DIR/stall.accepted"
  as_client "$member" connect https://198.18.2.2:9443 198.18.2.2:9443 u stall hangup >/dev/null
  wait_for "$LAB_DIR/stall.accepted"
  t0=$(ticks)
  sleep 5
  echo "CPU the service in the 5 s after a client with a running connect hung up: $(($(ticks) - t0)) ticks"
  [ $(($(ticks) - t0)) -lt 50 ] || fail "the service spins after a hang-up with a request running"
  out=$(as root disconnect 2>&1) || fail "root's disconnect of a member's connect: $out"
fi
kill "$stall" 2>/dev/null
wait "$stall" 2>/dev/null
[ "$(lab_vpn_client_state)" = "$before" ] || { fail "the stalled connects left the namespace changed"; diff <(echo "$before") <(lab_vpn_client_state) | head; }

# Many disconnects: the service's memory stays where it was.
as_client "$member" disconnects 2000 >/dev/null || fail "disconnects (warm-up)"
rss0=$(rss)
t0=$(date +%s)
out=$(as_client "$member" disconnects 45000) || fail "45,000 disconnects: $out"
echo "MEMORY 45,000 disconnects in $(($(date +%s) - t0)) s: resident $rss0 kB -> $(rss) kB"
[ $(($(rss) - rss0)) -lt 2048 ] || fail "45,000 disconnects grew the service by $(($(rss) - rss0)) kB"

# Root may end a member's session.
out=$(as "$member" connect 2>&1) || fail "connect (global): $out"
out=$(as root disconnect 2>&1) || fail "root's disconnect of a member's session: $out"
[ "$(lab_vpn_client_state)" = "$before" ] || fail "root's disconnect left the namespace changed"
json=$(as "$member" status --json); code=$?
[ "$code" = 11 ] || fail "status --json while disconnected must exit 11, got $code"
check_json "$json" disconnected 'd["nodeName"] is None' || fail "status --json disconnected: $json"

# A wrong password is named so, with its own exit status, and never as the session limit.
printf 'alice\nwrong\n' | as "$member" login --server https://198.18.2.2:8443 >/dev/null 2>&1
out=$(as "$member" connect 2>&1); code=$?
said+=$out
[ "$code" = 5 ] || fail "a wrong password must exit 5, got $code: $out"
expect "wrong password" "$out" 'refused the account or password'
grep -qi 'session limit\|another client' <<<"$out" && fail "a wrong password was called the session limit: $out"
json=$(as "$member" status --json); code=$?
[ "$code" = 5 ] || fail "status --json after a refused login must exit 5, got $code"
check_json "$json" error 'd["error"]=="auth-refused"' || fail "status --json in error: $json"
out=$(as "$member" status 2>&1)
said+=$out
expect "status after a refused login" "$out" '^Detail: The server refused the account or password'
printf 'alice\nsecret\n' | as "$member" login --server https://198.18.2.2:8443 >/dev/null 2>&1
grep -P '[\x{4e00}-\x{9fff}]' <<<"$said" && fail "Chinese in the command line's output under LANG=C.UTF-8"

out=$(as "$member" connect 2>&1) || fail "connect (global): $out"
kill -TERM "$svc"
wait "$svc"
code=$?
svc=
[ "$code" = 0 ] || fail "the service ended with $code after SIGTERM"
n=$(diff <(echo "$before") <(lab_vpn_client_state) | grep -c '^[<>]')
echo "RESIDUE after SIGTERM to the service with a session up: $n lines of difference"
[ "$n" = 0 ] || fail "SIGTERM left the namespace changed"
[ -e /run/marlo/marlo.sock ] && fail "the socket stayed"
grep -q 'service: stop requested' "$LAB_DIR/service.log" || fail "no stop line in the service's log"
# The service's log is its standard error (the journal): no file of its own,
# beside the program or in the machine folder, for other users to read.
for f in "$(dirname "$(readlink -f "$bin")")/NimbarClient.log" "$LAB_DIR/svc-varlib/NimbarClient/NimbarClient.log"; do
  [ -e "$f" ] && fail "the service wrote a log file: $f ($(stat -c %a "$f"))"
done
json=$(as "$member" status --json); code=$?
[ "$code" = 4 ] || fail "status --json with the service down must exit 4, got $code"
check_json "$json" service-not-running || fail "status --json with the service down: $json"

if [ $rc -ne 0 ]; then echo "--- service log"; tail -40 "$LAB_DIR/service.log"; fi
exit $rc
