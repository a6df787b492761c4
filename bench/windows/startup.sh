#!/usr/bin/env bash
# Start-up to a visible window under Wine, as a ratio in one run: marlo.exe
# (with the test native set and no settings, up to its sign-in window)
# against a program that opens one window (tests/windows/minimal_window.c),
# in the same prefix, runs interleaved, after one warm-up each. The window
# probe starts each program and polls for its window every 10 ms.
#   bash bench/windows/startup.sh [BUILD_DIR (build/windows)] [RUNS (7)]
# Goal: median ratio <= 1.5. Needs the Windows build's marlo, bridge,
# stand-ins, probe and minimal_window targets.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/windows}") runs=${2:-7}
export WINEPREFIX=$build/bench-prefix PATH=/usr/lib/wine:$PATH WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8
work=$(mktemp -d)
cleanup() {
  bash scripts/wine-prefix.sh down
  rm -rf "$work"
}
trap cleanup EXIT
bash scripts/wine-prefix.sh up
export DISPLAY=$(cat "$WINEPREFIX/.display")
bash tests/windows/native_set.sh "$build" "$work/app"
cp "$build/tests/minimal_window.exe" "$work/"
probe() { wine64 "$build/tests/probe.exe" "$@"; }
win() { wine64 winepath -w "$1" | tr -d '\r'; }
config_dir=$(wine64 winepath -u "$(wine64 cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')" | tr -d '\r')/NimbarClient

# one start: prints the milliseconds until the window showed, then ends the program
start_ms() { # kind
  local out
  if [[ $1 == minimal ]]; then
    out=$(probe launch --title minimal --timeout-ms 30000 "$(win "$work/minimal_window.exe")") || return 1
    probe close --title minimal
    probe wait --title minimal --gone --timeout-ms 10000
  else
    rm -rf "$config_dir"
    out=$(probe launch --class NimbarClientWin7Main --timeout-ms 30000 "$(win "$work/app/marlo.exe")") || return 1
    probe command --class NimbarClientWin7Main --id 5002
    probe wait --class NimbarClientWin7Main --gone --timeout-ms 30000
  fi
  python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ms"])' "$out"
}

start_ms minimal >/dev/null
start_ms marlo >/dev/null || { echo "marlo.exe showed no sign-in window"; exit 1; }
base=() app=()
for _ in $(seq 1 "$runs"); do
  base+=("$(start_ms minimal)")
  app+=("$(start_ms marlo)")
done
python3 - "${base[*]}" "${app[*]}" <<'PY'
import statistics, sys
base = [float(x) for x in sys.argv[1].split()]
app = [float(x) for x in sys.argv[2].split()]
mb, ma = statistics.median(base), statistics.median(app)
print(f"minimal window: median {mb:.0f} ms  ({' '.join(f'{x:.0f}' for x in base)})")
print(f"marlo sign-in:  median {ma:.0f} ms  ({' '.join(f'{x:.0f}' for x in app)})")
print(f"ratio {ma / mb:.2f} (goal <= 1.5)")
PY
