#!/usr/bin/env bash
# The libcurl client (Schannel) under Wine against HTTPS servers on
# loopback: makes a CA and certificates, starts the stand-ins, adds the CA
# to the current user's Root store of the test prefix (trusted by processes
# started after that), then runs the test program.
set -euo pipefail
exe=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export PATH=/usr/lib/wine:$PATH
[[ -f $WINEPREFIX/.display ]] && export DISPLAY=$(cat "$WINEPREFIX/.display")

cd "$work"
mkcert() { # name CN caStem
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$2" \
    -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:localhost,DNS:profile.test,DNS:dual.test\nextendedKeyUsage=serverAuth\n' >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 2 -sha256 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
# The CAs sign with RSA: Wine's certificate checks reject an ECDSA
# signature whose r or s is shorter than 32 bytes (about 1 in 128).
for ca in ca strangerca; do
  openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Marlo Wine $ca" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -days 2 -keyout "$ca.key" -out "$ca.pem" 2>/dev/null
done
mkcert server localhost ca
mkcert stranger localhost strangerca
openssl x509 -in ca.pem -outform DER -out ca.der

python3 "$here/server.py" "$work" "$work/ports" &
server_pid=$!
for _ in $(seq 50); do [[ -s ports ]] && break; sleep 0.1; done
read -r trusted stranger silent tls11 proxy certask <ports
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# Wine maps the Unix root to drive Z:.
MARLO_INSTALL_CA="Z:${work//\//\\}\\ca.der" wine64 "$exe"
export MARLO_TRUSTED_PORT=$trusted MARLO_STRANGER_PORT=$stranger MARLO_SILENT_PORT=$silent MARLO_CLOSED_PORT=$closed \
  MARLO_TLS11_PORT=$tls11 MARLO_PROXY_PORT=$proxy MARLO_CERTASK_PORT=$certask
# dual.test names ::1 first and 127.0.0.1 second; only the IPv4 one serves.
# A private mount namespace gives the test program that hosts file; without
# the rights for one, the case is skipped.
{ printf '::1 dual.test\n127.0.0.1 dual.test\n'; cat /etc/hosts; } >hosts
if unshare -m --propagation private true 2>/dev/null; then
  export MARLO_HOSTS_FILE=$work/hosts
  unshare -m --propagation private bash -c 'mount --bind "$MARLO_HOSTS_FILE" /etc/hosts && exec "$@"' _ \
    env MARLO_DUAL_HOST=dual.test wine64 "$exe" --gtest_brief=${MARLO_BRIEF:-1} "${@:2}"
else
  wine64 "$exe" --gtest_brief=${MARLO_BRIEF:-1} "${@:2}"
fi
