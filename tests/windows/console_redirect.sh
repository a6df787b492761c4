#!/usr/bin/env bash
# A console diagnostic whose output the user redirected to a file keeps
# writing into that file (UTF-8), instead of being switched to a console.
set -euo pipefail
exe=$1
: "${WINEPREFIX:?}"
export PATH=/usr/lib/wine:$PATH WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2>/dev/null || true; exit 1; }
DISPLAY=$(cat "$WINEPREFIX/.display") || fail "no test display; is the wine fixture up?"
export DISPLAY

cp "$exe" "$work/marlo.exe"
(cd "$work" && wine64 cmd /c "marlo.exe -selftest > out.txt 2>&1" </dev/null >/dev/null 2>&1) || true
[[ -s $work/out.txt ]] || fail "nothing reached the redirected file"
grep -q "=== NIMBAR Client selftest ===" "$work/out.txt" || fail "no selftest header in the file"
grep -q "未找到 libopenconnect/wintun" "$work/out.txt" || fail "Chinese text not written as UTF-8"
echo "ok: $(wc -l <"$work/out.txt") lines in the redirected file"
