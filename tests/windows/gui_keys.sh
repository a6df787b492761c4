# Sourced by gui_test.sh in the mode "keys": the keyboard as a user presses
# it, as real key events through the X server (xdotool), never as calls of
# handlers. Tab and Shift+Tab walk the visible page's controls, Enter
# presses the page's main button (Sign in, then Connect), Esc hides the
# session log window.

# centre_of ID: the screen centre of a control of the last tree.
centre_of() {
  python3 -c 'import json,sys; t=json.load(open(sys.argv[1],encoding="utf-8"))
r=next(c["rect"] for c in t["controls"] if c["id"]==int(sys.argv[2]) and c["visible"])
print((r[0]+r[2])//2, (r[1]+r[3])//2)' "$work/tree.json" "$1"
}
focus_of() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1],encoding="utf-8"))["focus"])' "$work/tree.json"; }
# expect_focus TITLE ID: the keyboard reaches that control (bounded wait).
expect_focus() {
  for _ in $(seq 1 50); do
    tree --title "$1"
    [[ $(focus_of) == "$2" ]] && return 0
    sleep 0.1
  done
  fail "the keyboard is on control $(focus_of) of \"$1\", expected $2"
}
# click_into TITLE ID: a mouse click into a control, as a user starts typing.
click_into() {
  tree --title "$1"
  local x y
  read -r x y < <(centre_of "$2") || fail "no visible control $2 in \"$1\""
  xdotool mousemove "$x" "$y" click 1
}
key() { xdotool key --delay 50 "$@"; }

# On the sign-in page with the form filled in: Tab and Shift+Tab, then Enter.
keys_sign_in() {
  click_into "$title_signin_zh" 2106
  expect_focus "$title_signin_zh" 2106
  key Tab
  expect_focus "$title_signin_zh" 2108
  key Tab
  expect_focus "$title_signin_zh" 2109
  key Tab
  expect_focus "$title_signin_zh" 2110
  key shift+Tab shift+Tab shift+Tab
  expect_focus "$title_signin_zh" 2106
  key shift+Tab
  expect_focus "$title_signin_zh" 2104
  shot keys_signin_focus --title "$title_signin_zh"
  key Return
}

# On the control page: the keyboard is on the Connect tab's first control,
# Tab goes on to Refresh, Enter presses Connect; Esc hides the log window.
keys_control_page() {
  expect_focus "$title_control_zh" 2206
  key Tab
  expect_focus "$title_control_zh" 2207
  key shift+Tab
  expect_focus "$title_control_zh" 2206
  key Return
  for _ in $(seq 1 100); do
    grep -q 'ui: connect button clicked' "$work/app/NimbarClient.log" && break
    sleep 0.1
  done
  grep -q 'ui: connect button clicked' "$work/app/NimbarClient.log" || fail "Enter did not press Connect"
  # The stand-in library cannot reach its host: the status line says so.
  probe wait --title "$title_control_zh" --id 2213 --text-contains "无法连接到 VPN 服务器" --timeout-ms 60000 ||
    fail "no classified failure after the connect"

  probe command --class NimbarClientWin7Main --id 2203 || fail "Logs not delivered"
  probe wait --title "会话日志 — *" --timeout-ms 15000 || fail "no session log window"
  click_into "会话日志 — *" 2400
  expect_focus "会话日志 — *" 2400
  key Escape
  probe wait --title "会话日志 — *" --gone --timeout-ms 10000 || fail "Esc did not close the log window"
  shot keys_done --title "$title_control_zh"
  probe command --class NimbarClientWin7Main --id 5002 || fail "tray Exit not delivered"
  expect_exit_zero
  echo "1 passed, 0 failed"
  exit 0
}
