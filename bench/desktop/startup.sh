#!/usr/bin/env bash
# The Linux desktop window, as ratios and figures in one run:
# - start-up to a visible window: marlo (no settings, up to its sign-in
#   window) against a GTK program that opens one window
#   (bench/desktop/minimal_window.c), started the same way, interleaved,
#   after one warm-up each; the window is looked for every 10 ms.
#   Goal: median ratio <= 1.5.
# - idle with the window hidden in the tray (not connected): wake-ups of
#   the whole process per second over 10 s, and its resident memory.
# Runs on a private Xvfb and D-Bus session as the calling user (not root).
#   bash bench/desktop/startup.sh [BUILD_DIR (build/linux)] [RUNS (7)]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/linux}") runs=${2:-7}
[[ $(id -u) != 0 ]] || { echo "run as a user: the window refuses root"; exit 2; }
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} || -z ${MARLO_BENCH_X:-} ]]; then
  work=$(mktemp -d)
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  trap 'kill $xvfb; rm -rf "$work"' EXIT
  read -r -t 20 display <&3
  DISPLAY=:$display MARLO_BENCH_X=1 HOME=$work XDG_CONFIG_HOME=$work/.config XDG_CACHE_HOME=$work/.cache \
    XDG_DATA_HOME=$work/.local/share XDG_STATE_HOME=$work/.local/state \
    dbus-run-session -- bash "$0" "$@"
  exit
fi

# one start: the milliseconds until a visible window has the title, then the program ends
start_ms() { # PROGRAM TITLE
  local t0 t1 pid
  rm -rf "$XDG_CACHE_HOME/NimbarClient"
  t0=$(date +%s%N)
  "$1" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name "^$2\$" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { echo "$1 ended before its window" >&2; return 1; }
    sleep 0.01
  done
  t1=$(date +%s%N)
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo $(((t1 - t0) / 1000000))
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

minimal=$build/bench/minimal_window marlo=$build/marlo
if [[ -z ${MARLO_BENCH_IDLE_ONLY:-} ]]; then
start_ms "$minimal" minimal >/dev/null
start_ms "$marlo" "NIMBAR - Sign in" >/dev/null
m=() a=()
for _ in $(seq 1 "$runs"); do
  m+=("$(start_ms "$minimal" minimal)")
  a+=("$(start_ms "$marlo" "NIMBAR - Sign in")")
done
mm=$(printf '%s\n' "${m[@]}" | median) am=$(printf '%s\n' "${a[@]}" | median)
echo "STARTUP minimal GTK window: ${m[*]} ms (median $mm)"
echo "STARTUP marlo sign-in window: ${a[*]} ms (median $am)"
awk -v a="$am" -v m="$mm" 'BEGIN { printf "RATIO start-up marlo / minimal: %.2f (goal <= 1.5)\n", a / m }'
fi

# Idle, hidden: the close box hides the window to the tray (a watcher-less
# session shows the icon through the fallback), then the process is counted.
"$marlo" >/dev/null 2>&1 &
pid=$!
until xdotool search --onlyvisible --name "^NIMBAR - Sign in\$" >/dev/null 2>&1; do sleep 0.01; done
xid=$(xdotool search --onlyvisible --name "^NIMBAR - Sign in\$" | head -n1)
/usr/bin/python3 bench/desktop/close_window.py "$xid"
sleep 2
switches() { cat /proc/"$pid"/task/*/status | awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s }'; }
s0=$(switches)
sleep 10
s1=$(switches)
rss=$(awk '/^VmRSS/ { print $2 }' /proc/"$pid"/status)
visible=$( (xdotool search --onlyvisible --name "^NIMBAR - Sign in\$" || true) | wc -l)
echo "IDLE hidden=$((visible == 0)) (not connected): $(awk -v d=$((s1 - s0)) 'BEGIN { printf "%.1f", d / 10 }') wake-ups/s, resident ${rss} KiB"
kill "$pid"
wait "$pid" 2>/dev/null || true
