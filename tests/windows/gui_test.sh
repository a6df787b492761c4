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
#   relocalize the same up to the sign-out after the language switch, then
#              the sign-in page's texts in the new language.
#   tabs       after the sign-in, the Connect and Settings tabs in both
#              languages, a failed connect, the Run value (gui_tabs.sh).
#   update     after the sign-in, "Check for updates" against GitHub's
#              origins on loopback, through to the started installer and
#              the client's exit (gui_update.sh).
#   traffic    the traffic window (command 2218) over a 4-hour history file
#              made for the run: its controls and texts, the chart painted
#              in both series' colours, hiding and reopening, the language
#              switch; screenshots in both languages.
#   keys       the keyboard through the X server: Tab and Shift+Tab on the
#              sign-in page, Enter signs in, Tab and Enter (Connect) on the
#              control page, Esc hides the session log (gui_keys.sh).
#   account    after sign-in: the Account tab, the plans window, an Alipay
#              order whose QR window zbarimg reads back as the exact payment
#              text, both in Chinese and after the switch to English, and
#              the window closing once the portal reports the order paid.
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
  if [[ $mode != bootstrap && $mode != traffic && ! -x $portal_exe ]]; then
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
# The local servers are reached directly, whatever proxy the shell names.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
DISPLAY=$(cat "$WINEPREFIX/.display") || { echo "FAIL: no test display; is the wine fixture up?"; exit 1; }
export DISPLAY
shots=$artifacts/gui-$mode
mkdir -p "$shots"
shots=$(realpath "$shots")
tools=$build/tests
work=$(mktemp -d)
app_pid= xclip_pid=
cleanup() {
  for p in $app_pid $xclip_pid ${gui_hosts_pid:-} ${gui_portal_pid:-} ${gh_pid:-}; do kill "$p" 2>/dev/null || true; done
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
# The screen's DPI of the run (the prefix's LogPixels); the exe lays out at
# 96 and draws scaled, so clickat's 96-DPI positions become pixels here.
gui_dpi=${MARLO_GUI_DPI:-96}
probe() {
  if [[ $1 == clickat ]]; then
    local args=("$@") n=$#
    args[n - 2]=$((args[n - 2] * gui_dpi / 96))
    args[n - 1]=$((args[n - 1] * gui_dpi / 96))
    set -- "${args[@]}"
  fi
  wine64 "$tools/probe.exe" "$@"
}
# shot NAME [WINDOW-OPTIONS]: the screen, or with --title/--class only that
# window; the pause lets the frame paint.
shot() {
  local name=$1 rect
  shift
  sleep 0.5
  if (($#)) && rect=$(probe tree "$@" | python3 -c 'import json,sys; r=json.load(sys.stdin)["window"]["rect"]
print(f"{r[2]-r[0]}x{r[3]-r[1]}+{max(r[0],0)}+{max(r[1],0)}")'); then
    import -window root -crop "$rect" +repage "$shots/$name.png"
  else
    import -window root "$shots/$name.png"
  fi
}
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
# Where a started stand-in installer records its arguments (update mode).
export MARLO_SETUP_RECORD
MARLO_SETUP_RECORD=$(winpath "$work/setup-record.txt")

# Where this prefix keeps the user's settings; every run starts without them.
local_app_data=$(wine64 cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
config_dir=$(wine64 winepath -u "$local_app_data" | tr -d '\r')
[[ -d $config_dir ]] || fail "no local application-data folder in the prefix"
config_dir=$config_dir/NimbarClient
rm -rf "$config_dir"

bash "$here/native_set.sh" "$build" "$work/app"

# The exe runs as for a user of a Chinese Windows (the language it starts in
# when the settings name none): a zh_CN locale of the test's own, since the
# machine may have none installed.
mkdir -p "$work/locale"
localedef -i zh_CN -f UTF-8 "$work/locale/zh_CN.UTF-8" 2>/dev/null || fail "could not make the zh_CN locale"
start_app() {
  (cd "$work/app" && LOCPATH=$work/locale LANG=zh_CN.UTF-8 exec wine64 marlo.exe </dev/null >"$work/app.out" 2>&1) &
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
  window= deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do  # an exe without a window ends by itself
    kill -0 "$app_pid" 2>/dev/null || break
    probe wait --class NimbarClientWin7Main --timeout-ms 500 && { window=1; break; }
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
if [[ $mode != traffic ]]; then  # the traffic window needs no servers
  source "$here/gui_servers.sh"
  user=tester1 pass=passw0rd1
  gui_servers_up "$work" "$portal_exe" "$portal_origin" "$user" "$pass" || fail "$gui_error"
  server_url=$gui_server_url
  mount --bind "$work/hosts" /etc/hosts
  wine64 "$tools/trust_ca.exe" "$(winpath "$work/ca.der")" || fail "could not trust the test CA"
fi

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

if [[ $mode == traffic ]]; then
  source "$here/gui_traffic.sh"
  traffic_mode
  exit 0
fi

# ---- the sign-in page ---------------------------------------------------
start_app
shown= deadline=$((SECONDS + 60))
while ((SECONDS < deadline)); do
  probe wait --title "$title_signin_zh" --timeout-ms 500 && { shown=1; break; }
  kill -0 "$app_pid" 2>/dev/null || break
done
if [[ -z $shown ]] && grep -q 'windowed client not built yet' "$work/app/NimbarClient.log" 2>/dev/null; then
  echo "skipped: this marlo.exe has no window yet"
  exit 77
fi
[[ -n $shown ]] || fail "no window \"$title_signin_zh\""
shot signin_zh --title "$title_signin_zh"
tree --title "$title_signin_zh"
cp "$work/tree.json" "$shots/signin_zh.json"
expect_controls "$work/tree.json" 2100=登录 2101 2103=服务器地址 2104 2105=账号 2106 2107=密码 2108 2109=显示 \
  2110=登录 2121=没有账号？ 2112=注册 2111

# The registration form and a wrong password (the modes after the sign-in
# take them as shown).
if [[ $mode == shell || $mode == relocalize ]]; then
  # The registration form and back.
  probe click --title "$title_signin_zh" --id 2112 || fail "click 2112"
  probe wait --title "$title_signin_zh" --id 2120 --timeout-ms 10000 || fail "no registration form"
  shot register_zh --title "$title_signin_zh"
  tree --title "$title_signin_zh"
  expect_controls "$work/tree.json" 2100=注册 2105 2106 2107 2108 2109 2113=重复密码 2114 2115=邮箱 2116 \
    2117=邮箱验证码 2118 2119=获取验证码 2120=注册 2121=已有账号？ 2112=返回登录 2111
  probe click --title "$title_signin_zh" --id 2112 || fail "click 2112"
  probe wait --title "$title_signin_zh" --id 2104 --timeout-ms 10000 || fail "no sign-in form after registration"

  # A wrong password shows the portal's own message on the status line.
  probe settext --title "$title_signin_zh" --id 2104 --text "$server_url" || fail "settext 2104"
  probe settext --title "$title_signin_zh" --id 2106 --text "$user" || fail "settext 2106"
  probe settext --title "$title_signin_zh" --id 2108 --text "wrong$pass" || fail "settext 2108"
  probe click --title "$title_signin_zh" --id 2110 || fail "click 2110"
  probe wait --title "$title_signin_zh" --id 2111 --text-contains "用户名或密码错误" --timeout-ms 30000 ||
    fail "no portal message for a wrong password"
  shot signin_error_zh --title "$title_signin_zh"
fi

# ---- signing in: the control page with the profile host's nodes -------------
for _ in $(seq 1 100); do  # the button is enabled again once the attempt ended
  tree --title "$title_signin_zh"
  python3 -c 'import json,sys; t=json.load(open(sys.argv[1],encoding="utf-8"))
sys.exit(0 if any(c["id"]==2110 and c["enabled"] for c in t["controls"]) else 1)' "$work/tree.json" && break
  sleep 0.1
done
probe settext --title "$title_signin_zh" --id 2104 --text "$server_url" || fail "settext 2104"
probe settext --title "$title_signin_zh" --id 2106 --text "$user" || fail "settext 2106"
probe settext --title "$title_signin_zh" --id 2108 --text "$pass" || fail "settext 2108"
if [[ $mode == keys ]]; then
  source "$here/gui_keys.sh"
  keys_sign_in
else
  probe click --title "$title_signin_zh" --id 2110 || fail "click 2110"
fi
if ! probe wait --title "$title_control_zh" --timeout-ms 30000; then
  tree --title "$title_signin_zh"
  fail "no control page \"$title_control_zh\": $(text_of 2111); $(grep 'portal sign-in' "$work/app/NimbarClient.log" | tail -n1)"
fi
shot control_zh --title "$title_control_zh"
tree --title "$title_control_zh"
cp "$work/tree.json" "$shots/control_zh.json"
expect_controls "$work/tree.json" "2600=● 连接" 2602=账户 2604=设置 2206=东京节点
for _ in $(seq 1 100); do
  grep -q 'sg1.nimbar.test' "$config_dir/gateway-nodes-cache.json" 2>/dev/null && break
  sleep 0.1
done
grep -q 'jp1.nimbar.test' "$config_dir/gateway-nodes-cache.json" 2>/dev/null &&
  grep -q 'sg1.nimbar.test' "$config_dir/gateway-nodes-cache.json" || fail "the profile host's nodes were not loaded"
[[ $mode == tabs ]] && source "$here/gui_tabs.sh"
[[ $mode == keys ]] && keys_control_page
[[ $mode == update ]] && source "$here/gui_update.sh"

# ---- the Account tab, the plans window and the Alipay QR window -------------
if [[ $mode == account ]]; then
  # qr_text PNG: what zbarimg reads off a screenshot ("" when nothing).
  qr_text() { zbarimg --raw -q -Sdisable -Sqrcode.enable "$1" 2>/dev/null | tr -d '\r' | head -c 4000 || true; }
  probe click --title "$title_control_zh" --id 2602 || fail "click Account"
  probe wait --title "$title_control_zh" --id 2306 --text-contains 有效 --timeout-ms 15000 || fail "no account loaded"
  shot account_zh --title "$title_control_zh"
  tree --title "$title_control_zh"
  cp "$work/tree.json" "$shots/account_zh.json"
  expect_controls "$work/tree.json" "2600=连接" "2602=● 账户" 2301=账户与续费 2302=刷新 "2303=$user" 2304=个人会员 2306=有效 \
    2309 2311=支付方式 2312=支付宝 2313=去支付 2314=查询支付 2318=全部产品

  probe click --title "$title_control_zh" --id 2318 || fail "click All plans"
  probe wait --title 全部产品 --timeout-ms 15000 || fail "no plans window"
  probe click --title 全部产品 --id 2342 || fail "click Personal"
  probe wait --title 全部产品 --id 2342 --text-contains "●" --timeout-ms 10000 || fail "Personal not marked"
  shot plans_zh --title 全部产品
  tree --title 全部产品
  cp "$work/tree.json" "$shots/plans_zh.json"
  expect_controls "$work/tree.json" 2341=选择产品后选择周期购买 "2342=● 个人客户版" "2343=4K/VR 网课版" "2344=Pro 专业版" \
    "2345=允许 1 台设备同时连接，不限流量。最高 10M 连接速率，可流畅观看 1080P 视频。" 2346=订购周期 2347 2349=支付宝 \
    2350=去支付 2351=查询支付

  probe close --title 全部产品 || fail "close the plans window"
  # An Alipay order from the Account tab: the QR window carries exactly the payment text.
  # The renewal cycles arrive with the product list, after the account.
  probe wait --title "$title_control_zh" --id 2309 --text-contains "¥" --timeout-ms 30000 ||
    { tree --title "$title_control_zh"; fail "no renewal cycle listed; account message: $(text_of 2307)"; }
  probe click --title "$title_control_zh" --id 2313 || fail "click Pay"
  probe wait --title 支付宝扫码付款 --timeout-ms 30000 ||
    { tree --title "$title_control_zh"; fail "no Alipay QR window; message: $(text_of 2307) / $(text_of 2315)"; }
  probe wait --title "$title_control_zh" --id 2315 --text-contains NB --timeout-ms 15000 || fail "no pending order"
  tree --title "$title_control_zh"
  order=$(text_of 2315 | grep -o 'NB[0-9]*' | head -n1)
  [[ -n $order ]] || fail "no order number in the pay hint"
  tree --title 支付宝扫码付款
  cp "$work/tree.json" "$shots/qr_zh.json"
  expect_controls "$work/tree.json" 2390=请使用支付宝扫码付款
  shot qr_zh --title 支付宝扫码付款
  got=$(qr_text "$shots/qr_zh.png")
  [[ $got == "https://qr.alipay.example/$order" ]] || fail "zbarimg read \"$got\" off the QR window, expected the pay text of $order"

  # The language switch: the QR window is retitled, the plans window rebuilt and shown.
  en_x=$(header_x 返回登录 14 日志 16 EN)
  probe clickat --title "$title_control_zh" "$en_x" 26 || fail "clickat EN"
  probe wait --title "Pay with Alipay" --timeout-ms 15000 || fail "the QR window kept its Chinese title"
  # The plans window comes back in English, in front; it is looked at and
  # closed before the QR window's picture is taken.
  probe wait --title "All plans" --timeout-ms 15000 || fail "the plans window was not rebuilt in English"
  tree --title "All plans"
  cp "$work/tree.json" "$shots/plans_en.json"
  expect_controls "$work/tree.json" "2341=Pick a plan, then choose a billing cycle" "2342=● Personal" "2343=4K/VR class" \
    2344=Pro 2350=Pay "2351=Check payment"
  shot plans_en --title "All plans"
  probe close --title "All plans" || fail "close the plans window"
  tree --title "Pay with Alipay"
  expect_controls "$work/tree.json" "2390=Scan with Alipay"
  # Without a window manager the activated main window may end up above its
  # owned QR window; raise it for the picture.
  for xw in $(xdotool search --name "^Pay with Alipay\$" 2>/dev/null); do xdotool windowraise "$xw" 2>/dev/null || true; done
  shot qr_en --title "Pay with Alipay"
  got=$(qr_text "$shots/qr_en.png")
  [[ $got == "https://qr.alipay.example/$order" ]] || fail "zbarimg read \"$got\" after the switch"
  tree --title "$title_control_en"
  cp "$work/tree.json" "$shots/account_en.json"
  expect_controls "$work/tree.json" "2602=● Account" "2301=Account & renew" 2306=Active 2313=Pay "2314=Check payment"
  shot account_en --title "$title_control_en"

  # The portal marks the order paid: the next poll closes the window.
  portal_url=$(awk '/^portal /{print $2}' "$work/portal.out")
  curl -sf --cacert "$work/portal/ca.pem" "$portal_url/test/pay?order_no=$order" >/dev/null || fail "could not mark $order paid"
  probe wait --title "Pay with Alipay" --gone --timeout-ms 20000 || fail "the QR window stayed after the payment"
  probe command --class NimbarClientWin7Main --id 5002 || fail "tray Exit not delivered"
  expect_exit_zero
  echo "1 passed, 0 failed"
  exit 0
fi

# ---- the session log and "Copy all" -----------------------------------------
# Control page, Chinese: "返回登录" at the right edge, then "日志".
logs_x=$(header_x 返回登录 14 日志)
probe clickat --title "$title_control_zh" "$logs_x" 26 || fail "clickat Logs"
probe wait --title "会话日志 — *" --timeout-ms 15000 || fail "no session log window"
shot log_zh --title "会话日志 — *"
tree --title "会话日志 — *"
expect_controls "$work/tree.json" 2400 2401=复制全部
shown=$(text_of 2400)
# "Copy all" puts exactly the lines on the clipboard, and nothing when there
# are none: a marker put there first shows which. The click is sent, so the
# copy has happened when the probe returns.
marker="marker $RANDOM$RANDOM"
# xclip serves the marker until the program takes the clipboard over.
printf '%s' "$marker" >"$work/marker"
xclip -quiet -i -selection clipboard "$work/marker" </dev/null >/dev/null 2>&1 &
xclip_pid=$!
marked=
for _ in $(seq 1 50); do
  [[ $(xclip -o -selection clipboard 2>/dev/null) == "$marker" ]] && { marked=1; break; }
  sleep 0.1
done
[[ -n $marked ]] || fail "could not put a marker on the clipboard"
probe click --title "会话日志 — *" --id 2401 --sync || fail "click Copy all"
clip=$(xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true)
# The window shows a line naming the log file first; the clipboard holds the lines alone.
expected=$(tr -d '\r' <<<"$shown" | tail -n +2)
[[ -n $expected ]] || expected=$marker
[[ $clip == "$expected" ]] || fail "clipboard differs from the log lines:
--- clipboard
$clip
--- expected
$expected"

# ---- the language switch ----------------------------------------------------
# Control page, Chinese: "返回登录", "日志", then after a gap of 16 "EN".
en_x=$(header_x 返回登录 14 日志 16 EN)
probe clickat --title "$title_control_zh" "$en_x" 26 || fail "clickat EN"
probe wait --title "$title_control_en" --timeout-ms 15000 || fail "no English title \"$title_control_en\""
tree --title "$title_control_en"
cp "$work/tree.json" "$shots/control_en.json"
expect_controls "$work/tree.json" "2600=● Connect" 2602=Account 2604=Settings 2206=Tokyo
[[ $(settings_language) == en-US ]] || fail "the settings file does not hold en-US"
probe wait --title "Session log — *" --timeout-ms 15000 || fail "the log window kept its Chinese title"
tree --title "Session log — *"
expect_controls "$work/tree.json" "2401=Copy all"
shot log_en --title "Session log — *"
probe close --title "Session log — *" || fail "close the log window"
probe wait --title "Session log — *" --gone --timeout-ms 10000 || fail "the log window stayed"
shot control_en --title "$title_control_en"

# ---- sign-out: the sign-in page in English ----------------------------------
signout_x=$(header_x "Sign out")
probe clickat --title "$title_control_en" "$signout_x" 26 || fail "clickat Sign out"
probe wait --title "$title_signin_en" --timeout-ms 15000 || fail "no English sign-in page"
shot signin_en --title "$title_signin_en"
tree --title "$title_signin_en"
if [[ $mode == relocalize ]]; then
  # The sign-in page, parked while the language changed, speaks the new one.
  expect_controls "$work/tree.json" "2100=Sign in" "2103=Server URL" 2105=Username 2107=Password "2110=Sign in" \
    2112=Register
  probe command --class NimbarClientWin7Main --id 5002 || fail "tray Exit not delivered"
  expect_exit_zero
  echo "1 passed, 0 failed"
  exit 0
fi
expect_controls "$work/tree.json" 2100 2103 2104 2105 2106 2107 2108 2110 2112
probe click --title "$title_signin_en" --id 2112 || fail "click 2112"
probe wait --title "$title_signin_en" --id 2120 --timeout-ms 10000 || fail "no registration form"
shot register_en --title "$title_signin_en"
tree --title "$title_signin_en"
expect_controls "$work/tree.json" 2100=Register "2113=Confirm password" 2115=Email "2119=Get code" 2120=Register \
  "2112=Sign in"

# ---- the tray: closing hides the window, Exit ends the program with 0 -------
probe close --title "$title_signin_en" || fail "WM_CLOSE"
probe wait --title "$title_signin_en" --gone --timeout-ms 10000 || fail "the window did not hide"
kill -0 "$app_pid" 2>/dev/null || fail "closing the window ended the program"
probe tray >"$work/tray.json" || fail "no tray window"
cp "$work/tray.json" "$shots/tray_hidden.json"
# The icon (the last one, should the prefix show others) in screen coordinates.
icon=$(python3 -c 'import json,sys; i=json.load(open(sys.argv[1]))["icons"]
print(*(((i[-1]["rect"][0]+i[-1]["rect"][2])//2, (i[-1]["rect"][1]+i[-1]["rect"][3])//2)) if i else "")' "$work/tray.json")
[[ -n $icon ]] || fail "no tray icon while the window is hidden"
shot tray_hidden

# The tray menu as a user opens it: a right click on the icon, then a click
# on its last item, "Exit". Should the menu not open, the probe sends the
# item's command (5002) to the main window instead, and says so.
read -r icon_x icon_y <<<"$icon"
xdotool mousemove "$icon_x" "$icon_y" click 3
if probe wait --class "#32768" --timeout-ms 5000; then
  shot tray_menu
  probe tree --class "#32768" >"$work/menu.json" || fail "probe tree of the tray menu"
  read -r exit_x exit_y < <(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["window"]["rect"]
print(r[0] + 30, r[3] - 10)' "$work/menu.json")
  xdotool mousemove "$exit_x" "$exit_y" click 1
else
  echo "note: the tray menu did not open; sending its Exit command (5002) directly"
  probe command --class NimbarClientWin7Main --id 5002 || fail "tray Exit not delivered"
fi
expect_exit_zero
probe tray >"$work/tray.json" || true
python3 -c 'import json,sys; sys.exit(1 if json.load(open(sys.argv[1]))["icons"] else 0)' "$work/tray.json" ||
  fail "the tray icon stayed after Exit"
cp "$work/app/NimbarClient.log" "$shots/"
echo "1 passed, 0 failed"
