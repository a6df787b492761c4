#!/usr/bin/env bash
# gui_test.sh MODE BUILD_DIR ARTIFACTS PORTAL_EXE PORTAL_ORIGIN
#
# Drives the real marlo.exe under Wine + Xvfb as a user would, through the
# window probe (tests/windows/probe.c) and the mouse messages of the header.
#   bootstrap  with the test native set the exe passes bootstrap (log
#              "ui.Run", no fatal box) and, when it opens its window, ends
#              with exit code 0 from the tray menu's Exit.
#   shell      sign-in page, wrong password, sign-in against the local portal
#              and the profile host, the control page, the session log and
#              "Copy all", the language switch, sign-out, hide to the tray,
#              Exit with code 0; screenshots of every step in ARTIFACTS.
#
# The exe keeps the portal origin of its build (PORTAL_ORIGIN, for example
# https://portal.nimbar.invalid). The test runs in a mount namespace of its
# own whose /etc/hosts maps that host name, and the profile host's, to a
# loopback address picked for the run (127.x.y.z, so that the portal's port
# 443 is free); there a TLS front with a certificate for the name passes the
# bytes on to the local portal (PORTAL_EXE, the Linux build's
# marlo_test_portal), and the test CA is trusted in the prefix's Root store.
# (A network namespace would not do: Wine's sockets live in the wineserver,
# which serves the whole prefix.)
# Exit 77 (skipped) without the portal program or the rights for a mount
# namespace.
set -euo pipefail
mode=$1 build=$(realpath "$2") artifacts=$3 portal_exe=$4 portal_origin=$5
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:?}"

if [[ -z ${MARLO_GUI_NS:-} ]]; then
  if [[ $mode == shell && ! -x $portal_exe ]]; then
    echo "skipped: $portal_exe not built (cmake --build build/linux --target marlo_test_portal)"
    exit 77
  fi
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "skipped: no rights for a private mount namespace"
    exit 77
  fi
  MARLO_GUI_NS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

export PATH=/usr/lib/wine:$PATH WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
DISPLAY=$(cat "$WINEPREFIX/.display") || { echo "FAIL: no test display; is the wine fixture up?"; exit 1; }
export DISPLAY
shots=$artifacts/gui-$mode
mkdir -p "$shots"
shots=$(realpath "$shots")
tools=$build/tests
work=$(mktemp -d)
app_pid= portal_pid= hosts_pid=
cleanup() {
  for p in $app_pid $hosts_pid $portal_pid; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  import -window root "$shots/failure.png" 2>/dev/null || true
  [[ -f $work/app/NimbarClient.log ]] && cp "$work/app/NimbarClient.log" "$shots/NimbarClient.log" && cat "$work/app/NimbarClient.log"
  exit 1
}
probe() { wine64 "$tools/probe.exe" "$@"; }
shot() { sleep 0.5; import -window root "$shots/$1.png"; }  # the pause lets the frame paint
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# Where this prefix keeps the user's settings; every run starts without them.
local_app_data=$(wine64 cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
config_dir=$(wine64 winepath -u "$local_app_data" | tr -d '\r')
[[ -d $config_dir ]] || fail "no local application-data folder in the prefix"
config_dir=$config_dir/NimbarClient
rm -rf "$config_dir"

bash "$here/native_set.sh" "$build" "$work/app"

start_app() {
  (cd "$work/app" && exec wine64 marlo.exe </dev/null >"$work/app.out" 2>&1) &
  app_pid=$!
}

# Waits (bounded) for the process to end and checks its exit code.
expect_exit_zero() {
  for _ in $(seq 1 120); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.25
  done
  kill -0 "$app_pid" 2>/dev/null && fail "marlo.exe still runs 30 s after Exit"
  local rc=0
  wait "$app_pid" || rc=$?
  app_pid=
  [[ $rc -eq 0 ]] || fail "marlo.exe exited $rc"
}

if [[ $mode == bootstrap ]]; then
  start_app
  up=
  for _ in $(seq 1 240); do
    grep -q '\[INFO\] ui\.Run' "$work/app/NimbarClient.log" 2>/dev/null && { up=1; break; }
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.25
  done
  [[ -n $up ]] || fail "no \"ui.Run\" in the log"
  grep -q '\] fatal: \|\[ERROR\] bootstrap' "$work/app/NimbarClient.log" && fail "bootstrap failed"
  window=
  for _ in $(seq 1 80); do  # today's exe may end by itself after start-up
    kill -0 "$app_pid" 2>/dev/null || break
    probe wait --class NimbarClientWin7Main --timeout-ms 250 && { window=1; break; }
  done
  if [[ -n $window ]]; then
    shot bootstrap_window
    probe command --class NimbarClientWin7Main --id 5002 || fail "tray Exit not delivered"
  fi
  expect_exit_zero
  cp "$work/app/NimbarClient.log" "$shots/"
  echo "1 passed, 0 failed"
  exit 0
fi

# ---- servers ------------------------------------------------------------
portal_host=$(sed -E 's#^[a-z]+://([^/:]+).*#\1#' <<<"$portal_origin")
portal_port=$(sed -nE 's#^[a-z]+://[^/:]+:([0-9]+).*#\1#p' <<<"$portal_origin")
[[ -n $portal_port ]] || portal_port=443
profile_host=profile.nimbar.test profile_port=8443
server_url=https://$profile_host:$profile_port

cd "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=Marlo GUI test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -days 2 -keyout ca.key -out ca.pem 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$portal_host" \
  -keyout web.key -out web.csr 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:%s,DNS:%s\nextendedKeyUsage=serverAuth\n' \
  "$portal_host" "$profile_host" >web.ext
openssl x509 -req -in web.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 -extfile web.ext \
  -out web.pem 2>/dev/null
openssl x509 -in ca.pem -outform DER -out ca.der

user=tester1 pass=passw0rd1
"$portal_exe" --cert-dir "$work/portal" --port 0 --user "$user:$pass" >"$work/portal.out" 2>&1 &
portal_pid=$!
for _ in $(seq 1 100); do grep -q '^portal ' "$work/portal.out" && break; sleep 0.1; done
upstream=$(awk '/^portal /{sub("https://", "", $2); print $2}' "$work/portal.out")
[[ -n $upstream ]] || fail "the local portal did not start: $(cat "$work/portal.out")"

cat >"$work/profile.xml" <<'X'
<?xml version="1.0" encoding="UTF-8"?>
<AnyConnectProfile><ServerList>
<HostEntry><HostName>东京节点</HostName><HostNameEn>Tokyo</HostNameEn><HostAddress>jp1.nimbar.test</HostAddress></HostEntry>
<HostEntry><HostName>新加坡节点</HostName><HostNameEn>Singapore</HostNameEn><HostAddress>sg1.nimbar.test</HostAddress></HostEntry>
</ServerList></AnyConnectProfile>
X
# A loopback address of the run's own; another is tried when one is taken.
for _ in 1 2 3 4 5; do
  addr=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
  rm -f "$work/hosts.ready"
  python3 "$here/gui_hosts.py" web.pem web.key "$addr" "$portal_port" "$work/portal/ca.pem" "$upstream" \
    "$profile_port" "$work/profile.xml" "$work/hosts.ready" >"$work/hosts.out" 2>&1 &
  hosts_pid=$!
  for _ in $(seq 1 100); do
    [[ -s $work/hosts.ready ]] && break
    kill -0 "$hosts_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -s $work/hosts.ready ]] && break
  hosts_pid=
done
[[ -s $work/hosts.ready ]] || fail "the TLS front and profile host did not start: $(cat "$work/hosts.out")"
{ cat /etc/hosts; echo "$addr $portal_host $profile_host"; } >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
wine64 "$tools/trust_ca.exe" "$(winpath "$work/ca.der")" || fail "could not trust the test CA"

# ---- checks on the probe's JSON ---------------------------------------------
# expect_controls TREE_FILE "ID[=TEXT]"...: each id is present and visible,
# with exactly that text when one is given.
expect_controls() {
  python3 - "$@" <<'PY' || fail "controls of $(basename "$1")"
import json, sys
tree = json.load(open(sys.argv[1], encoding='utf-8'))
by_id = {}
for c in tree['controls']:
    if c['visible']:
        by_id.setdefault(c['id'], c)
bad = []
for want in sys.argv[2:]:
    cid, _, text = want.partition('=')
    c = by_id.get(int(cid))
    if c is None:
        bad.append(f'{cid}: missing or hidden')
    elif '=' in want and c['text'] != text:
        bad.append(f'{cid}: text {c["text"]!r}, expected {text!r}')
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
PY
}
tree() { probe tree "$@" >"$work/tree.json" || fail "probe tree $*"; }
text_of() {
  python3 -c 'import json,sys; t=json.load(open(sys.argv[1],encoding="utf-8"))
print(next(c["text"] for c in t["controls"] if c["id"]==int(sys.argv[2])), end="")' "$work/tree.json" "$1"
}
# The centre of a header link: the links are laid out from the right edge
# (x 548) leftwards in the small UI font, 12..40 high; WIDTHS are the texts
# right of the wanted one (with their gaps) and the wanted text itself.
header_x() {
  local right=548 w
  while (($# > 1)); do
    w=$(probe measure "$1" | tr -d '\r'); ((w < 16)) && w=16
    right=$((right - w - $2))
    shift 2
  done
  w=$(probe measure "$1" | tr -d '\r'); ((w < 16)) && w=16
  echo $((right - w / 2))
}
settings_language() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("language",""))' "$config_dir/connection-config.json"
}

title_signin_zh="澜桥速联 - 登录" title_control_zh="澜桥速联 - 节点连接"
title_signin_en="NIMBAR - Sign in" title_control_en="NIMBAR - Connect"

# ---- the sign-in page ---------------------------------------------------
start_app
shown=
for _ in $(seq 1 240); do
  probe wait --title "$title_signin_zh" --timeout-ms 250 && { shown=1; break; }
  kill -0 "$app_pid" 2>/dev/null || break
done
if [[ -z $shown ]] && grep -q 'windowed client not built yet' "$work/app/NimbarClient.log" 2>/dev/null; then
  echo "skipped: this marlo.exe has no window yet"
  exit 77
fi
[[ -n $shown ]] || fail "no window \"$title_signin_zh\""
shot signin_zh
tree --title "$title_signin_zh"
cp "$work/tree.json" "$shots/signin_zh.json"
expect_controls "$work/tree.json" 2100=登录 2101 2103=服务器地址 2104 2105=账号 2106 2107=密码 2108 2109=显示 \
  2110=登录 2121=没有账号？ 2112=注册 2111

# A wrong password shows the portal's own message on the status line.
probe settext --title "$title_signin_zh" --id 2104 --text "$server_url" || fail "settext 2104"
probe settext --title "$title_signin_zh" --id 2106 --text "$user" || fail "settext 2106"
probe settext --title "$title_signin_zh" --id 2108 --text "wrong$pass" || fail "settext 2108"
probe click --title "$title_signin_zh" --id 2110 || fail "click 2110"
probe wait --title "$title_signin_zh" --id 2111 --text-contains "用户名或密码错误" --timeout-ms 30000 ||
  fail "no portal message for a wrong password"
shot signin_error_zh

# ---- signing in: the control page with the profile host's nodes -------------
for _ in $(seq 1 100); do  # the button is enabled again once the attempt ended
  tree --title "$title_signin_zh"
  python3 -c 'import json,sys; t=json.load(open(sys.argv[1],encoding="utf-8"))
sys.exit(0 if any(c["id"]==2110 and c["enabled"] for c in t["controls"]) else 1)' "$work/tree.json" && break
  sleep 0.1
done
probe settext --title "$title_signin_zh" --id 2108 --text "$pass" || fail "settext 2108"
probe click --title "$title_signin_zh" --id 2110 || fail "click 2110"
probe wait --title "$title_control_zh" --timeout-ms 30000 || fail "no control page \"$title_control_zh\""
shot control_zh
tree --title "$title_control_zh"
cp "$work/tree.json" "$shots/control_zh.json"
expect_controls "$work/tree.json" "2600=● 连接" 2602=账户 2604=设置
for _ in $(seq 1 100); do
  grep -q 'sg1.nimbar.test' "$config_dir/gateway-nodes-cache.json" 2>/dev/null && break
  sleep 0.1
done
grep -q 'jp1.nimbar.test' "$config_dir/gateway-nodes-cache.json" 2>/dev/null &&
  grep -q 'sg1.nimbar.test' "$config_dir/gateway-nodes-cache.json" || fail "the profile host's nodes were not loaded"

# ---- the session log and "Copy all" -----------------------------------------
# Control page, Chinese: "返回登录" at the right edge, then "日志".
logs_x=$(header_x 返回登录 14 日志)
probe clickat --title "$title_control_zh" "$logs_x" 26 || fail "clickat Logs"
probe wait --title "会话日志 — *" --timeout-ms 15000 || fail "no session log window"
shot log_zh
tree --title "会话日志 — *"
expect_controls "$work/tree.json" 2400 2401=复制全部
shown=$(text_of 2400)
probe click --title "会话日志 — *" --id 2401 || fail "click Copy all"
clip=
for _ in $(seq 1 50); do
  clip=$(xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true)
  [[ -n $clip ]] && break
  sleep 0.1
done
# The window shows a line naming the log file first; the clipboard holds the lines alone.
expected=$(tr -d '\r' <<<"$shown" | tail -n +2)
[[ -n $expected && $clip == "$expected" ]] || fail "clipboard differs from the log lines:
--- clipboard
$clip
--- lines
$expected"

# ---- the language switch ----------------------------------------------------
# Control page, Chinese: "返回登录", "日志", then after a gap of 16 "EN".
en_x=$(header_x 返回登录 14 日志 16 EN)
probe clickat --title "$title_control_zh" "$en_x" 26 || fail "clickat EN"
probe wait --title "$title_control_en" --timeout-ms 15000 || fail "no English title \"$title_control_en\""
shot control_en
tree --title "$title_control_en"
cp "$work/tree.json" "$shots/control_en.json"
expect_controls "$work/tree.json" "2600=● Connect" 2602=Account 2604=Settings
[[ $(settings_language) == en-US ]] || fail "the settings file does not hold en-US"
probe wait --title "Session log — *" --timeout-ms 15000 || fail "the log window kept its Chinese title"
tree --title "Session log — *"
expect_controls "$work/tree.json" "2401=Copy all"
shot log_en
probe close --title "Session log — *" || fail "close the log window"
probe wait --title "Session log — *" --gone --timeout-ms 10000 || fail "the log window stayed"

# ---- sign-out: the sign-in page in English ----------------------------------
signout_x=$(header_x "Sign out")
probe clickat --title "$title_control_en" "$signout_x" 26 || fail "clickat Sign out"
probe wait --title "$title_signin_en" --timeout-ms 15000 || fail "no English sign-in page"
shot signin_en
tree --title "$title_signin_en"
expect_controls "$work/tree.json" "2100=Sign in" 2103="Server URL" 2105=Username 2107=Password 2110="Sign in" \
  2112=Register

# ---- the tray: closing hides the window, Exit ends the program with 0 -------
probe close --title "$title_signin_en" || fail "WM_CLOSE"
probe wait --title "$title_signin_en" --gone --timeout-ms 10000 || fail "the window did not hide"
kill -0 "$app_pid" 2>/dev/null || fail "closing the window ended the program"
probe tray >"$work/tray.json" || true
cp "$work/tray.json" "$shots/tray_hidden.json"
shot tray_hidden
# The tray menu is a popup of Wine's tray window; its "Exit" item sends
# command 5002 to the main window, which the probe sends directly.
probe command --class NimbarClientWin7Main --id 5002 || fail "tray Exit not delivered"
expect_exit_zero
cp "$work/app/NimbarClient.log" "$shots/"
echo "1 passed, 0 failed"
