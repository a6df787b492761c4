#!/usr/bin/env bash
# The Linux desktop window against the lab: the service (root) in the
# client namespace, the window as an unprivileged member of the group marlo
# on Xvfb there, signed in against the local portal, driven through AT-SPI:
# Connect → "Connected" and the button's text, the traffic window's rates
# above 0 while iperf3 runs through the tunnel, Disconnect, Exit; then the
# namespace exactly as before.
#   desktop_lab.sh BUILD_DIR PORTAL_EXE PORTAL_ORIGIN   (MARLO_BIN: the installed program)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
desktop=$here/../../desktop
skip() { echo "skipped: $*"; exit 77; }

if [ "${1:-}" != --inner ]; then
  build=$(realpath "$1") portal_exe=$2 portal_origin=$3
  # shellcheck source=../vpn/lab.sh
  . "$here/../vpn/lab.sh"
  lab_require_root
  for t in Xvfb dbus-run-session xdotool xclip import runuser iperf3; do
    command -v "$t" >/dev/null || skip "$t missing (scripts/deps.sh)"
  done
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi missing (scripts/deps.sh)"
  [ -x "$portal_exe" ] || skip "$portal_exe not built"

  # shellcheck source=../vpn/service_env.sh
  . "$here/../vpn/service_env.sh"
  iperf_pid=
  cleanup() {
    [ -n "$iperf_pid" ] && kill "$iperf_pid" 2>/dev/null && wait "$iperf_pid" 2>/dev/null
    service_env_down
  }
  trap cleanup EXIT
  service_env_up "$build" || exit 1
  # The window's icon beside the build's program (the installed one has its own).
  [ -z "${MARLO_BIN:-}" ] && cp "$build/data/app-icon.svg" "$LAB_DIR/svc-app/data/"
  start_service || exit 1
  ip netns exec "$LAB_INET" timeout 300 iperf3 -s -B 198.18.4.2 >"$LAB_DIR/iperf.log" 2>&1 &
  iperf_pid=$!

  before=$(lab_vpn_client_state)
  # The window's side runs inside the client namespace (its own mount
  # namespace there: the portal's host name in its hosts file).
  ip netns exec "$LAB_CLI" bash "$0" --inner "$build" "$portal_exe" "$portal_origin" \
    "$LAB_DIR" "$member" "$bin"
  rc=$?
  after=$(lab_vpn_client_state)
  if [ "$before" != "$after" ]; then
    echo "FAIL the namespace changed after Exit:"
    diff <(echo "$before") <(echo "$after") | head -20
    rc=1
  fi
  if [ "$rc" != 0 ]; then echo "--- service log"; tail -30 "$LAB_DIR/service.log"; exit 1; fi
  echo "1 passed, 0 failed"
  exit 0
fi

# ---- inside the client namespace ----
shift
build=$1 portal_exe=$2 portal_origin=$3 labdir=$4 member=$5 bin=$6
work=$labdir/desktop
mkdir -p "$work"
chmod 755 "$work"
xvfb_pid=
cleanup_inner() {
  for p in $xvfb_pid ${gui_portal_pid:-} ${gui_hosts_pid:-}; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  pkill -KILL -u "$member" 2>/dev/null
  return 0
}
trap cleanup_inner EXIT
source "$desktop/../windows/gui_servers.sh"
gui_servers_up "$work" "$portal_exe" "$portal_origin" alice secret || { echo "FAIL $gui_error"; exit 1; }
mount --bind "$work/hosts" /etc/hosts
# The lab's nodes come from its own web server, under the lab's CA; the
# portal's front has the test CA.
cat /etc/ssl/certs/ca-certificates.crt "$work/ca.pem" >"$work/trust.pem"
chmod a+r "$work/trust.pem"
shots=$build/artifacts/desktop-lab
mkdir -p "$shots" && chown "$member" "$shots"

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -ac >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 display <&3 || { echo "FAIL Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
# The number comes a moment before the display takes clients.
for _ in $(seq 1 200); do
  runuser -u "$member" -- env DISPLAY=":$display" xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.05
done

home=$labdir/$member
runuser -u "$member" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY=":$display" \
  SSL_CERT_FILE="$work/trust.pem" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
  XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home" \
  timeout 400 dbus-run-session -- /usr/bin/python3 "$desktop/driver.py" connect app="$bin" shots="$shots" \
  server=https://198.18.2.2:8443 user=alice password=secret items="$home/sni-items" \
  iperf="iperf3 -c 198.18.4.2 -t 10 -b 20M" 2>&1 | grep -v '^dbus-daemon\[' | sed 's/^/  /'
rc=${PIPESTATUS[0]}
log=$(find "$home" -name 'NimbarClient.log' | head -n1)
[ -n "$log" ] && cp "$log" "$shots/"
[ "$rc" = 0 ] || { [ -n "$log" ] && { echo "--- window log"; tail -30 "$log"; }; }
exit "$rc"
