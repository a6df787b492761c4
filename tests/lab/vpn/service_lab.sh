#!/usr/bin/env bash
# The Linux product as a user meets it: the service (root) in the lab's
# client namespace, the command line as an unprivileged member of the group
# marlo, an outsider refused, the tunnel kept without a client, and the
# namespace exactly as before after disconnect and after SIGTERM.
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

out=$(as "$member" disconnect 2>&1) || fail "disconnect: $out"
said+=$out
[ "$(lab_vpn_client_state)" = "$before" ] || { fail "disconnect left the namespace changed"; diff <(echo "$before") <(lab_vpn_client_state) | head; }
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
json=$(as "$member" status --json); code=$?
[ "$code" = 4 ] || fail "status --json with the service down must exit 4, got $code"
check_json "$json" service-not-running || fail "status --json with the service down: $json"

if [ $rc -ne 0 ]; then echo "--- service log"; tail -40 "$LAB_DIR/service.log"; fi
exit $rc
