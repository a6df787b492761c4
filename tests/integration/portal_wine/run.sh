#!/usr/bin/env bash
# The portal client through libcurl under Wine: starts the local portal (a
# Linux program), adds its CA to the current user's Root store of the test
# prefix, then runs the test program against it.
set -euo pipefail
exe=$(realpath "$1")
portal=$2
if [[ ! -x $portal ]]; then
  echo "skipped: $portal not built (cmake --build --preset linux first)"
  exit 77
fi
work=$(mktemp -d)
portal_pid=
cleanup() {
  [[ -n $portal_pid ]] && kill "$portal_pid" 2>/dev/null && wait "$portal_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export PATH=/usr/lib/wine:$PATH
[[ -f $WINEPREFIX/.display ]] && export DISPLAY=$(cat "$WINEPREFIX/.display")

"$portal" --cert-dir "$work/ca" --port 0 --user alice:s3cret\ pw >"$work/out" 2>&1 &
portal_pid=$!
for _ in $(seq 50); do grep -q '^portal ' "$work/out" && break; sleep 0.1; done
origin=$(awk '/^portal /{print $2}' "$work/out")
[[ -n $origin ]] || { cat "$work/out"; exit 1; }
openssl x509 -in "$work/ca/ca.pem" -outform DER -out "$work/ca.der"
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# Wine maps the Unix root to drive Z:.
MARLO_INSTALL_CA="Z:${work//\//\\}\\ca.der" wine64 "$exe"
MARLO_PORTAL_URL=$origin MARLO_CLOSED_PORT=$closed wine64 "$exe" --gtest_brief=1 "${@:3}"
