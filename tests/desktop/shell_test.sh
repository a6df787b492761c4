#!/usr/bin/env bash
# The Linux desktop window as a user meets it: the real program, started as
# an unprivileged user on Xvfb in a D-Bus session with the accessibility
# bus and a tray watcher, against the local portal (its host name mapped in
# this test's own mount namespace), driven through AT-SPI by driver.py.
#   shell_test.sh SCENARIO BUILD_DIR ARTIFACTS PORTAL_EXE PORTAL_ORIGIN
# Exit 77 (skipped) without root, the portal program or the desktop tools.
set -uo pipefail
scenario=$1 build=$(realpath "$2") artifacts=$3 portal_exe=$4 portal_origin=$5
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root (a user of its own and a mount namespace)"
for t in Xvfb dbus-run-session xdotool xclip import runuser unshare useradd; do
  command -v "$t" >/dev/null || skip "$t missing (scripts/deps.sh)"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi missing (scripts/deps.sh)"
[ -x "$portal_exe" ] || skip "$portal_exe not built"
# The hosts file is bind-mounted for this test alone, and the display's and
# the session bus's sockets (abstract ones too) live in a network namespace
# of its own, where no other display on this machine can answer instead.
if [ -z "${MARLO_DESKTOP_NS:-}" ]; then
  exec unshare --mount --net --propagation private env MARLO_DESKTOP_NS=1 bash "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d /tmp/marlo-desktop.XXXXXX)
chmod 755 "$work"
user=marlodt$$ xvfb_pid=
shots=${MARLO_SHOTS_DIR:-$artifacts/desktop-$scenario}
mkdir -p "$shots"
cleanup() {
  for p in $xvfb_pid ${gui_portal_pid:-} ${gui_hosts_pid:-}; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  # Whatever the user still runs (the program after a failure, the session's daemons).
  pkill -KILL -u "$user" 2>/dev/null
  userdel "$user" 2>/dev/null
  rm -rf "$work"
  return 0
}
trap cleanup EXIT

source "$here/../windows/gui_servers.sh"
login=tester1 pass=passw0rd1
gui_servers_up "$work" "$portal_exe" "$portal_origin" "$login" "$pass" || { echo "FAIL $gui_error"; exit 1; }
mount --bind "$work/hosts" /etc/hosts

useradd --no-create-home --home-dir "$work/home" --shell /bin/sh "$user"
install -d -m 0700 -o "$user" "$work/home"
# The program with the files it loads from beside itself.
mkdir -p "$work/app/data"
cp "$build/marlo" "$work/app/"
cp "$build/data/app-icon.svg" "$work/app/data/"
chmod -R a+rX "$work/app" "$work/ca.pem"
chown "$user" "$shots"

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -ac >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 display <&3 || { echo "FAIL Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
# The number comes a moment before the display takes clients.
for _ in $(seq 1 200); do
  runuser -u "$user" -- env DISPLAY=":$display" xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.05
done

runuser -u "$user" -- env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY=":$display" \
  SSL_CERT_FILE="$work/ca.pem" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/home" \
  timeout 400 dbus-run-session -- /usr/bin/python3 "$here/driver.py" "$scenario" app="$work/app/marlo" \
  shots="$shots" server="$gui_server_url" user="$login" password="$pass" items="$work/home/sni-items" \
  2>&1 | grep -v '^dbus-daemon\[' | sed 's/^/  /'
rc=${PIPESTATUS[0]}
log=$(find "$work/home" -name 'NimbarClient.log' | head -n1)
[ -n "$log" ] && cp "$log" "$shots/"
if [ "$rc" != 0 ]; then
  echo "--- program log"
  [ -n "$log" ] && tail -30 "$log"
  exit 1
fi
echo "1 passed, 0 failed"
