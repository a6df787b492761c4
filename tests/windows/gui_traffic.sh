# The traffic window under Wine (sourced by gui_test.sh for its "traffic"
# mode; uses its helpers: start_app, probe, shot, fail, expect_exit_zero).
#
# The history comes the way a user's does: a history file of 4 hours at
# 2-second spacing in the settings folder, ending just before the start,
# which the monitor restores at start-up.

write_history() { # FILE
  python3 - "$1" <<'PY'
import json, math, sys, time
now = int(time.time())
points = []
for i in range(7200):
    t = now - 2 * (7200 - i)
    wave = 1.5 + math.sin(i / 400.0)
    down = 3.0e6 * wave + (6e6 if i % 1300 == 650 else 0)
    up = 1.5e6 * (1.5 + math.cos(i / 250.0))
    if 5200 <= i < 5500:  # the computer slept for 10 minutes
        down = up = 0
    points.append({"t": t, "in": round(down, 1), "out": round(up, 1)})
with open(sys.argv[1], "w") as f:
    json.dump({"intervalSeconds": 2, "points": points}, f, separators=(",", ":"))
PY
}

# count_colour PNG R G B: pixels of exactly that colour.
count_colour() {
  local hex
  hex=$(printf '#%02X%02X%02X' "$2" "$3" "$4")
  convert "$1" txt:- | grep -c " $hex " || true
}

# expect_series PNG: the chart shows both series as areas, not a line or two.
expect_series() {
  local incoming outgoing
  incoming=$(count_colour "$1" 143 188 63)
  outgoing=$(count_colour "$1" 106 110 181)
  echo "$(basename "$1"): incoming $incoming px, outgoing $outgoing px"
  ((incoming > 3000)) || fail "the incoming series is missing from $(basename "$1") ($incoming px)"
  ((outgoing > 3000)) || fail "the outgoing series is missing from $(basename "$1") ($outgoing px)"
}

traffic_mode() {
  local traffic=NimbarClientWin7Traffic main=NimbarClientWin7Main
  mkdir -p "$config_dir"
  write_history "$config_dir/traffic-history.json"
  start_app
  local shown= deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    probe wait --class $main --timeout-ms 500 && { shown=1; break; }
    kill -0 "$app_pid" 2>/dev/null || break
  done
  [[ -n $shown ]] || fail "no main window"

  # Chinese: the program's language on this system.
  probe command --class $main --id 2218 || fail "command 2218"
  probe wait --class $traffic --title 流量 --timeout-ms 15000 || fail "no traffic window \"流量\""
  shot traffic_zh --class $traffic
  probe tree --class $traffic >"$work/tree.json" || fail "probe tree of the traffic window"
  cp "$work/tree.json" "$shots/traffic_zh.json"
  expect_controls "$work/tree.json" 2329=× 2330 2500 2331=当前 2332=平均 2333=最大 2322=In 2323=Out \
    2335 2336 2337 2338 2501 2502 2325
  python3 - "$work/tree.json" <<'PY' || fail "traffic window values"
import json, re, sys
t = json.load(open(sys.argv[1], encoding="utf-8"))
by = {c["id"]: c for c in t["controls"]}
r = t["window"]["rect"]
bad = []
# The restored history has traffic: mean and maximum are not zero.
for cid in (2336, 2337, 2501, 2502):
    if not re.fullmatch(r"\d+(\.\d+)? ([kMG])?bps", by[cid]["text"]) or by[cid]["text"] == "0 bps":
        bad.append(f"{cid}: {by[cid]['text']!r}")
if not re.fullmatch(r"总流量 \d+ B|总流量 \d+\.\d+ [KMG]B", by[2325]["text"]):
    bad.append(f"2325: {by[2325]['text']!r}")
if not by[2330]["text"].endswith(" · 00:00:00"):
    bad.append(f"2330: {by[2330]['text']!r}")
chart = by[2500]["rect"]
if (chart[2] - chart[0], chart[3] - chart[1]) != (488, 220):
    bad.append(f"chart rect {chart}")
print("\n".join(bad))
sys.exit(1 if bad else 0)
PY
  expect_series "$shots/traffic_zh.png"

  # Closing hides it; command 2218 shows the same window again.
  probe close --class $traffic || fail "close the traffic window"
  probe wait --class $traffic --gone --timeout-ms 10000 || fail "the traffic window stayed"
  probe command --class $main --id 2218 || fail "command 2218 again"
  probe wait --class $traffic --title 流量 --timeout-ms 15000 || fail "the traffic window did not come back"

  # The language switch re-labels the open window: "EN" is the rightmost
  # header link of the sign-in page.
  local en_x
  en_x=$(header_x EN)
  probe clickat --title "$title_signin_zh" "$en_x" 26 || fail "clickat EN"
  probe wait --class $traffic --title Traffic --timeout-ms 15000 || fail "no English traffic window title"
  probe tree --class $traffic >"$work/tree.json" || fail "probe tree of the traffic window"
  cp "$work/tree.json" "$shots/traffic_en.json"
  expect_controls "$work/tree.json" 2331=Now 2332=Avg 2333=Max 2322=In 2323=Out
  text_of 2325 | grep -q '^Total ' || fail "the total did not follow the language: $(text_of 2325)"
  shot traffic_en --class $traffic
  expect_series "$shots/traffic_en.png"

  probe command --class $main --id 5002 || fail "tray Exit not delivered"
  expect_exit_zero
  cp "$work/app/NimbarClient.log" "$shots/"
  echo "1 passed, 0 failed"
}
