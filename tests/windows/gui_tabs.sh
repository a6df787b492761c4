# Sourced by gui_test.sh in the mode "tabs", on the control page in Chinese:
# the Connect and Settings tabs at their ids and texts in both languages, a
# connect through the stand-in library that fails with the classified text
# and gives the controls back, and "Start with Windows" writing and removing
# the Run value in the prefix's registry.

run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
run_value() { wine64 reg query "$run_key" /v NimbarClient 2>/dev/null | tr -d '\r' | sed -n 's/^ *NimbarClient *REG_SZ *//p'; }
# enabled_of ID: 0 when the control of the last tree is enabled.
enabled_of() {
  python3 -c 'import json,sys; t=json.load(open(sys.argv[1],encoding="utf-8"))
sys.exit(0 if any(c["id"]==int(sys.argv[2]) and c["enabled"] for c in t["controls"]) else 1)' "$work/tree.json" "$1"
}
checked_of() {
  python3 -c 'import json,sys; t=json.load(open(sys.argv[1],encoding="utf-8"))
sys.exit(0 if any(c["id"]==int(sys.argv[2]) and c["checked"] for c in t["controls"]) else 1)' "$work/tree.json" "$1"
}
wine64 reg delete "$run_key" /v NimbarClient /f >/dev/null 2>&1 || true

# ---- the Connect tab ----------------------------------------------------------
tree --title "$title_control_zh"
cp "$work/tree.json" "$shots/connect_zh.json"
expect_controls "$work/tree.json" 2219=节点连接 2220=选择节点后连接 2206 2207=刷新 2208 2209=分流模式 \
  2221 2222=节点 2223=模式 2224=时长 "2210=—" "2211=—" 2212=00:00:00 2213=请选择节点后连接 2214=连接 \
  2218=查看流量 2215
shot connect_zh --title "$title_control_zh"

# Connect with the stand-in library, which cannot reach its host: the
# status line names that cause (no session-limit offer: nothing said the
# account was full), and every control is usable again.
probe click --title "$title_control_zh" --id 2214 || fail "click Connect"
probe wait --title "$title_control_zh" --id 2213 --text-contains "无法连接到 VPN 服务器" --timeout-ms 60000 ||
  { tree --title "$title_control_zh"; fail "no classified failure on the status line: $(text_of 2213)"; }
probe wait --title "同时在线数已满" --timeout-ms 1000 && fail "a session-limit offer for an unreachable host"
for _ in $(seq 1 100); do
  tree --title "$title_control_zh"
  enabled_of 2214 && [[ $(text_of 2214) == 连接 ]] && break
  sleep 0.1
done
expect_controls "$work/tree.json" 2214=连接
for id in 2214 2206 2207 2209; do enabled_of $id || fail "control $id stays disabled after the failed connect"; done
echo "status after the failed connect: $(text_of 2213)"
shot connect_failed_zh --title "$title_control_zh"

# ---- the Settings tab ---------------------------------------------------------
probe click --title "$title_control_zh" --id 2604 || fail "click Settings"
probe wait --title "$title_control_zh" --id 2703 --timeout-ms 10000 || fail "no Settings tab"
tree --title "$title_control_zh"
cp "$work/tree.json" "$shots/settings_zh.json"
expect_controls "$work/tree.json" "2604=● 设置" 2701=设置 2702=启动、通知与安全 2703 2713=登录\ Windows\ 后自动打开客户端 \
  2704 2714=登录成功并拉取节点后自动连接上次节点 2705 2715=已连接、断开、即将到期时弹出托盘通知 2706 \
  2716=仅当设备无法更新根证书导致连接失败时开启 2707 2717=VPN\ 异常断开时不恢复系统路由，防止流量泄漏 2708=客服 2709=帮助 \
  2710=设备管理 2711=检查更新 2712
shot settings_zh --title "$title_control_zh"

# "Start with Windows": the Run value holds the quoted path of the exe.
[[ -z $(run_value) ]] || fail "a Run value before the switch was ticked"
probe click --title "$title_control_zh" --id 2703 --sync || fail "click Start with Windows"
want="\"$(winpath "$work/app/marlo.exe")\""
got=
for _ in $(seq 1 50); do
  got=$(run_value)
  [[ -n $got ]] && break
  sleep 0.1
done
echo "Run value: $got"
[[ ${got,,} == "${want,,}" ]] || fail "Run value $got, expected $want"
tree --title "$title_control_zh"
checked_of 2703 || fail "Start with Windows not ticked"
probe click --title "$title_control_zh" --id 2703 --sync || fail "untick Start with Windows"
for _ in $(seq 1 50); do
  [[ -z $(run_value) ]] && break
  sleep 0.1
done
[[ -z $(run_value) ]] || fail "the Run value stayed after unticking"

# ---- both tabs in English -----------------------------------------------------
en_x=$(header_x 返回登录 14 日志 16 EN)
probe clickat --title "$title_control_zh" "$en_x" 26 || fail "clickat EN"
probe wait --title "$title_control_en" --timeout-ms 15000 || fail "no English title \"$title_control_en\""
tree --title "$title_control_en"
cp "$work/tree.json" "$shots/settings_en.json"
expect_controls "$work/tree.json" "2604=● Settings" 2701=Settings "2702=Startup, notifications, and security" \
  "2713=Open the client after you sign in to Windows" "2714=After login, connect to the last node" \
  "2715=Tray alerts for connected, disconnected, and expiry" \
  "2716=Only if outdated root certificates block the connection" \
  "2717=Do not restore routes after a drop, to avoid leaks" 2708=Support 2709=Help 2710=Devices \
  "2711=Check for updates"
shot settings_en --title "$title_control_en"
probe click --title "$title_control_en" --id 2600 || fail "click Connect tab"
probe wait --title "$title_control_en" --id 2214 --timeout-ms 10000 || fail "no Connect tab"
tree --title "$title_control_en"
cp "$work/tree.json" "$shots/connect_en.json"
expect_controls "$work/tree.json" "2600=● Connect" 2219=Connect "2220=Choose a node, then connect" 2207=Refresh \
  "2209=Split tunnel" "2221=China direct, overseas via tunnel (chnroutes)" 2222=Node 2223=Mode 2224=Time \
  2214=Connect 2218=Traffic
shot connect_en --title "$title_control_en"
probe click --title "$title_control_en" --id 2214 || fail "click Connect"
probe wait --title "$title_control_en" --id 2213 --text-contains "Could not reach the VPN server" --timeout-ms 60000 ||
  { tree --title "$title_control_en"; fail "no classified failure in English: $(text_of 2213)"; }
shot connect_failed_en --title "$title_control_en"

probe command --class NimbarClientWin7Main --id 5002 || fail "tray Exit not delivered"
expect_exit_zero
cp "$work/app/NimbarClient.log" "$shots/"
echo "1 passed, 0 failed"
exit 0
