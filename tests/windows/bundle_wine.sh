#!/usr/bin/env bash
# bundle_wine.sh BUNDLE_DIR BUILD_DIR ARTIFACTS: the bundle's marlo.exe under
# Wine with the real libopenconnect.dll and its DLLs; only wintun.dll is the
# test stand-in (the release adds the signed one).
# - "-selftest" loads the library (every export the client needs resolves),
#   starts its TLS layer and prints its lines;
# - started normally, the exe opens its main window and ends with exit code
#   0 from the tray menu's Exit.
set -euo pipefail
bundle=$(realpath "$1") build=$(realpath "$2") artifacts=$3
: "${WINEPREFIX:?}"
export PATH=/usr/lib/wine:$PATH WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
DISPLAY=$(cat "$WINEPREFIX/.display") || { echo "FAIL: no test display; is the wine fixture up?"; exit 1; }
export DISPLAY
mkdir -p "$artifacts"
work=$(mktemp -d)
app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  cat "$work/out.txt" 2>/dev/null || true
  [[ -f $work/app/NimbarClient.log ]] && cp "$work/app/NimbarClient.log" "$artifacts/bundle-NimbarClient.log"
  import -window root "$artifacts/bundle-failure.png" 2>/dev/null || true
  exit 1
}

cp -r "$bundle" "$work/app"
cp "$build/standins/wintun.dll" "$work/app/"

(cd "$work/app" && wine64 cmd /c "marlo.exe -selftest > ..\\out.txt 2>&1" </dev/null >/dev/null 2>&1) || true
[[ -s $work/out.txt ]] || fail "-selftest wrote nothing"
want=("=== NIMBAR Client selftest ===" "nativeDir: " "openconnect: ok" "--- wintun child smoke ---"
      "--- PrepareTunBackend ---")
for line in "${want[@]}"; do
  grep -qF -- "$line" "$work/out.txt" || fail "no line \"$line\" from -selftest"
done
grep -q "^FAIL LoadOpenConnect\|^FAIL InitSSL" "$work/out.txt" && fail "the library did not load"
cp "$work/out.txt" "$artifacts/bundle-selftest.txt"

(cd "$work/app" && exec wine64 marlo.exe </dev/null >"$work/app.out" 2>&1) &
app_pid=$!
probe() { wine64 "$build/tests/probe.exe" "$@"; }
window= deadline=$((SECONDS + 60))
while ((SECONDS < deadline)); do
  kill -0 "$app_pid" 2>/dev/null || break
  probe wait --class NimbarClientWin7Main --timeout-ms 500 && { window=1; break; }
done
[[ -n $window ]] || fail "no main window"
grep -q '\] fatal: \|\[ERROR\] bootstrap' "$work/app/NimbarClient.log" && fail "bootstrap failed"
import -window root "$artifacts/bundle-window.png" 2>/dev/null || true
probe command --class NimbarClientWin7Main --id 5002 || fail "tray Exit not delivered"
for _ in $(seq 1 120); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.25
done
kill -0 "$app_pid" 2>/dev/null && fail "marlo.exe still runs 30 s after Exit"
rc=0
wait "$app_pid" || rc=$?
app_pid=
[[ $rc -eq 0 ]] || fail "marlo.exe exited $rc"
echo "ok: $(grep -c . "$work/out.txt") selftest lines; window shown; exit 0"
