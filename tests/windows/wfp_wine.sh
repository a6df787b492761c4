#!/usr/bin/env bash
# wfp_wine.sh CHECK_EXE STANDIN_DLL ROUTE_LIST: the packet filter's Windows path under Wine, on the
# stand-in filtering engine (Wine's own refuses to open; the unit suite
# checks that refusal). A connected set comes and goes in a dynamic
# session; the kill switch's hold, left by a process that died, stays in
# the engine (closed, not open) until the next start's recovery removes it,
# or a new connection replaces it; the split list goes in whole. Nothing
# here touches a route.
set -euo pipefail
: "${WINEPREFIX:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2>/dev/null || true; exit 1; }

for f in "$1" "$2" "$3"; do [[ -f $f ]] || fail "$f is missing (build the Windows targets first)"; done
cp "$1" "$work/wfp_filter_check.exe"
cp "$2" "$work/fwpuclnt.dll"
cp "$3" "$work/chnroutes-v4"
mkdir "$work/journal"
state=$work/engine.txt
export PATH=/usr/lib/wine:$PATH WINEDEBUG=-all WINEDLLOVERRIDES="fwpuclnt=n;mscoree,mshtml="
export MARLO_STANDIN_WFP_STATE="Z:${state//\//\\}"
check() { (cd "$work" && wine64 wfp_filter_check.exe "$@") >"$work/out.txt" 2>&1; }

provider=8e45cef8-8596-4adc-9cb8-e542199bedbe
sublayer=27d32de3-cf20-4366-b9cd-0215c651c803

check connect || fail "connect"
[[ ! -s $state ]] || fail "a connected set without the kill switch outlived the process: $(cat "$state")"
echo "ok: $(cat "$work/out.txt")"

hold() {
  rc=0
  check hold 'Z:'"${work//\//\\}"'\journal' || rc=$?
  [[ $rc == 3 ]] || fail "hold ended with $rc, not as the crash it plays"
  filters=$(grep -c '^filter ' "$state" || true)
  [[ $filters -gt 0 ]] || fail "the hold did not outlive the process"
  [[ $(grep -c "^filter [0-9]* $sublayer $provider " "$state") == "$filters" ]] ||
    fail "a persistent filter outside our sublayer and provider: $(grep -v "$sublayer $provider" "$state")"
  grep -q "^provider $provider\$" "$state" || fail "no persistent provider"
  grep -q "^sublayer $sublayer $provider\$" "$state" || fail "no persistent sublayer"
  for layer in connect accept connect6 accept6; do
    grep -q " $layer w0 block:\$" "$state" || fail "$layer: the rest is not blocked"
    grep -q " $layer w15 permit: remote=.* rport=443 proto=6 proto=17\$" "$state" || fail "$layer: no server"
  done
  grep -q ' luid=' "$state" && fail "the hold lets a tunnel through"
  grep -q 'wfp-persistent' "$work"/journal/* || fail "the hold is not journaled"
}

hold
echo "ok: $(cat "$work/out.txt"); $filters filters kept"
check recover 'Z:'"${work//\//\\}"'\journal' || fail "recover"
[[ ! -s $state ]] || fail "the recovery left: $(cat "$state")"
ls "$work"/journal/* >/dev/null 2>&1 && fail "the journal stayed"
echo "ok: $(cat "$work/out.txt")"

# A new connection in place of a hold an earlier run left.
hold
check connect || fail "connect after a hold"
[[ ! -s $state ]] || fail "the earlier hold stayed beside the new connection: $(head -3 "$state")"
echo "ok: a new connection replaced an earlier run's hold"

check split chnroutes-v4 || fail "split"
networks=$(grep -cv '^#' "$work/chnroutes-v4")
grep -q "split: $networks networks" "$work/out.txt" || fail "not every network went in"
echo "ok: $(cat "$work/out.txt")"
