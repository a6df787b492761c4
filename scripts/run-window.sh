#!/usr/bin/env bash
# scripts/run.sh --window: the real marlo.exe under Wine, signed in against
# the local portal and profile host, on this display (or, without one, on a
# private Xvfb with a screenshot every 5 s in build/window-shots/). Needs
# root for a private mount namespace (the portal's built-in host name is
# mapped to loopback there). Ends when marlo.exe ends (tray menu: Exit).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if [[ -z ${MARLO_WINDOW_NS:-} ]]; then
  cmake --preset linux >/dev/null
  cmake --build build/linux --target marlo_test_portal -j2
  cmake --preset windows >/dev/null
  cmake --build build/windows --target marlo oc_progress_bridge libopenconnect_standin wintun_standin trust_ca -j2
  unshare --mount --propagation private true 2>/dev/null || { echo "run.sh --window needs root (a mount namespace)"; exit 1; }
  MARLO_WINDOW_NS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

export WINEPREFIX=${WINEPREFIX:-$root/build/windows/demo-prefix}
export PATH=/usr/lib/wine:$PATH WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
# The local servers are reached directly, whatever proxy the shell names.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
work=$(mktemp -d)
xvfb_pid= shots_pid= app_pid=
cleanup() {
  for p in $app_pid $shots_pid ${gui_hosts_pid:-} ${gui_portal_pid:-}; do kill "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [[ -z ${DISPLAY:-} ]]; then
  exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null & echo "pid $!")
  read -r _ xvfb_pid <&3
  read -r -t 20 display <&3 || { echo "Xvfb did not start"; exit 1; }
  export DISPLAY=:$display
  mkdir -p build/window-shots
  (while sleep 5; do import -window root build/window-shots/screen.png 2>/dev/null || true; done) &
  shots_pid=$!
  echo "no display: Xvfb $DISPLAY, screenshots in build/window-shots/screen.png"
  headless=1
fi
if [[ ! -f $WINEPREFIX/.marlo-ready ]]; then
  echo "making the Wine prefix $WINEPREFIX (once)…"
  wine64 wineboot --init >/dev/null 2>&1 || true
  for face in "Segoe UI" "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2"; do
    wine64 reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d 'WenQuanYi Micro Hei' /f >/dev/null 2>&1
  done
  wineserver -w
  touch "$WINEPREFIX/.marlo-ready"
fi
# Without a window manager (Xvfb) Wine draws the captions itself.
[[ -n ${headless:-} ]] && wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

source tests/windows/gui_servers.sh
user=demo1234 pass=demo12345
portal_origin=$(sed -n 's/^NIMBAR_PORTAL_BASE_URL:[A-Z]*=//p' build/windows/CMakeCache.txt)
gui_servers_up "$work" build/linux/tests/servers/portal/marlo_test_portal "$portal_origin" "$user" "$pass" ||
  { echo "$gui_error"; exit 1; }
mount --bind "$work/hosts" /etc/hosts
wine64 build/windows/tests/trust_ca.exe "Z:${work//\//\\}\\ca.der" || { echo "could not trust the test CA"; exit 1; }
bash tests/windows/native_set.sh build/windows "$work/app"

cat <<T

  marlo.exe runs under Wine on $DISPLAY (portal $portal_origin, served locally).
  Sign in with
    server URL  $gui_server_url
    username    $user
    password    $pass
  End it from the tray icon's menu (Exit) or with Ctrl-C.

T
(cd "$work/app" && exec wine64 marlo.exe) &
app_pid=$!
rc=0
wait "$app_pid" || rc=$?
app_pid=
echo "marlo.exe exited with code $rc"
