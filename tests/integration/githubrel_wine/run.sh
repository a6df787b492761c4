#!/usr/bin/env bash
# The updater through libcurl and CNG under Wine: starts the release
# stand-ins (a Linux program), adds their CA to the current user's Root
# store of the test prefix, then runs the test program against them.
set -euo pipefail
exe=$(realpath "$1")
standins=$2
if [[ ! -x $standins ]]; then
  echo "skipped: $standins not built (cmake --build --preset linux first)"
  exit 77
fi
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export PATH=/usr/lib/wine:$PATH
[[ -f $WINEPREFIX/.display ]] && export DISPLAY=$(cat "$WINEPREFIX/.display")

"$standins" --cert-dir "$work/ca" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/out" && break; sleep 0.1; done
grep -q '^ready' "$work/out" || { cat "$work/out"; exit 1; }
field() { awk -v k="$1" '$1==k {print $2}' "$work/out"; }
openssl x509 -in "$work/ca/ca.pem" -outform DER -out "$work/ca.der"

# Wine maps the Unix root to drive Z:.
MARLO_INSTALL_CA="Z:${work//\//\\}\\ca.der" wine64 "$exe"
# The client's log beside the exe says why each route failed.
log=$(dirname "$exe")/NimbarClient.log
: >"$log"
rc=0
MARLO_GH_HOSTS=$(field github) MARLO_GH_PROXIES=$(field proxies) MARLO_GH_MIRROR=$(field mirror) \
  MARLO_GH_KEY=$(field key) MARLO_GH_SHA256=$(field sha256) MARLO_GH_CONTROL=$(field control) \
  wine64 "$exe" --gtest_brief=1 "${@:3}" || rc=$?
if ((rc)); then
  echo "--- the client's log:"
  tail -n 60 "$log"
fi
exit $rc
