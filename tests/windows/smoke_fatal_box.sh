#!/usr/bin/env bash
# marlo.exe in a folder without native files, under Wine and Xvfb: it must log
# its start and "bootstrap: …", show the fatal box captioned "澜桥速联" (saved
# as a screenshot), close on Enter and exit 0.
set -euo pipefail
exe=$1 artifacts=$2
: "${WINEPREFIX:?}"
export PATH=/usr/lib/wine:$PATH WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$artifacts"

work=$(mktemp -d)
app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/NimbarClient.log" 2>/dev/null || true; exit 1; }

# The display that the prefix's Wine desktop runs on (scripts/wine-prefix.sh).
DISPLAY=$(cat "$WINEPREFIX/.display") || fail "no test display; is the wine fixture up?"
export DISPLAY

cp "$exe" "$work/marlo.exe"
(cd "$work" && exec wine64 marlo.exe </dev/null >/dev/null 2>&1) &
app_pid=$!

win=
for _ in $(seq 1 120); do
  win=$(xdotool search --name '^澜桥速联$' 2>/dev/null | head -n1 || true)
  [[ -n $win ]] && break
  kill -0 "$app_pid" 2>/dev/null || fail "marlo.exe ended before showing the box"
  sleep 0.25
done
[[ -n $win ]] || fail "no window captioned 澜桥速联"
sleep 1  # let it paint
import -window root "$artifacts/fatal_box.png"

xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus "$win" 2>/dev/null || true
xdotool key --window "$win" Return || true
for _ in $(seq 1 80); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.25
done
if kill -0 "$app_pid" 2>/dev/null; then xdotool key Return; sleep 2; fi
set +e
wait "$app_pid"
rc=$?
set -e
app_pid=
[[ $rc -eq 0 ]] || fail "marlo.exe exited $rc"

log=$(iconv -f utf-8 -t utf-8 "$work/NimbarClient.log") || fail "no log"
grep -Eq '\[INFO\] starting pid=[0-9]+ ver=2\.3\.12 log=.*NimbarClient\.log' <<<"$log" || fail "no start line"
grep -q '\[ERROR\] bootstrap: ' <<<"$log" || fail "no bootstrap line"
cp "$work/NimbarClient.log" "$artifacts/fatal_box.log"
echo "1 passed, 0 failed"
