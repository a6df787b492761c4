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
command -v runuser >/dev/null || { echo "lab: runuser missing; skipped"; exit 77; }

member=marlolabm$$ outsider=marlolabo$$ made_group=0 svc=
rc=0
cleanup() {
  [ -n "$svc" ] && kill "$svc" 2>/dev/null && wait "$svc" 2>/dev/null
  lab_vpn_down
  userdel "$member" 2>/dev/null
  userdel "$outsider" 2>/dev/null
  [ "$made_group" = 1 ] && groupdel marlo 2>/dev/null
  return 0
}
trap cleanup EXIT
lab_vpn_up || exit 1
getent group marlo >/dev/null || { groupadd --system marlo && made_group=1; }
useradd --no-create-home --home-dir "$LAB_DIR/$member" --shell /bin/sh -G marlo "$member"
useradd --no-create-home --home-dir "$LAB_DIR/$outsider" --shell /bin/sh "$outsider"
for u in "$member" "$outsider"; do install -d -m 0700 -o "$u" "$LAB_DIR/$u"; done

# The program: the installed one, or the build's with its native files and
# the lab's "mainland" network added to the route data.
if [ -n "${MARLO_BIN:-}" ]; then
  bin=$MARLO_BIN
else
  app=$LAB_DIR/svc-app
  mkdir -p "$app/data"
  cp "$build/marlo" "$build/liboc_progress_bridge.so" "$build/vpnc-script-hostroute.sh" "$app/"
  { cat "$build/data/chnroutes-v4"; echo "198.18.2.0/24"; } >"$app/data/chnroutes-v4"
  chmod -R a+rX "$app"
  bin=$app/marlo
fi
mkdir -p "$LAB_DIR/svc-varlib"

fail() { echo "FAIL $*"; rc=1; }
# as USER ARGS...: the command line in the client namespace, as that user.
as() {
  local u=$1
  shift
  ip netns exec "$LAB_CLI" runuser -u "$u" -- env -i HOME="$LAB_DIR/$u" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    XDG_CONFIG_HOME="$LAB_DIR/$u/.config" XDG_CACHE_HOME="$LAB_DIR/$u/.cache" XDG_STATE_HOME="$LAB_DIR/$u/.local/state" \
    timeout 150 "$bin" "$@"
}
start_service() {
  rm -f /run/marlo/marlo.sock
  ip netns exec "$LAB_CLI" unshare --mount --propagation private \
    sh -c 'mount --bind "$0" /var/lib && exec timeout --foreground 600 "$1" service' "$LAB_DIR/svc-varlib" "$bin" \
    >>"$LAB_DIR/service.log" 2>&1 &
  svc=$!
  local i
  for i in $(seq 1 200); do [ -S /run/marlo/marlo.sock ] && return 0; kill -0 "$svc" 2>/dev/null || break; sleep 0.05; done
  echo "the service did not start:"; cat "$LAB_DIR/service.log"; return 1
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
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert d["state"]=="connected" and d["mode"]=="split", d' "$json" ||
  fail "status --json: $json"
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

out=$(as "$outsider" status 2>&1) && fail "an outsider was served: $out"
expect outsider "$out" 'Permission denied'
out=$(as "$member" bogus 2>&1); [ $? = 2 ] || fail "an unknown command must exit 2"

out=$(as "$member" disconnect 2>&1) || fail "disconnect: $out"
[ "$(lab_vpn_client_state)" = "$before" ] || { fail "disconnect left the namespace changed"; diff <(echo "$before") <(lab_vpn_client_state) | head; }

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

if [ $rc -ne 0 ]; then echo "--- service log"; tail -40 "$LAB_DIR/service.log"; fi
exit $rc
