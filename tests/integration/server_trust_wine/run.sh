#!/usr/bin/env bash
# Makes a root CA with an intermediate and a server certificate, and a
# stranger CA with its own server certificate, then runs the test program
# under Wine with the root CA in the prefix's Root store (added and taken
# out again by the program, in processes of their own).
set -euo pipefail
exe=$(realpath "$1")
work=$(mktemp -d)
trusted=
cleanup() {
  [[ -n $trusted ]] && wine64 "$exe" --untrust-root
  rm -rf "$work"
}
trap cleanup EXIT
export PATH=/usr/lib/wine:$PATH
cd "$work"
# The CAs sign with RSA: Wine's certificate checks reject an ECDSA
# signature whose r or s is shorter than 32 bytes (about 1 in 128).
ca() { # stem CN [issuerStem]
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$2" \
    -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' >"$1.ext"
  if [[ -n ${3:-} ]]; then
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 2 -sha256 \
      -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  else
    openssl x509 -req -in "$1.csr" -signkey "$1.key" -days 2 -sha256 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  fi
}
leaf() { # stem issuerStem SAN
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=server" \
    -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nsubjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 -sha256 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
ca root "Marlo Trust Root"
ca inter "Marlo Trust Intermediate" root
leaf server inter "DNS:vpn.marlo.test,IP:198.18.3.1"
ca stranger "Marlo Stranger CA"
leaf strangerleaf stranger "DNS:vpn.marlo.test"
for c in root inter server stranger strangerleaf; do openssl x509 -in "$c.pem" -outform DER -out "$c.der"; done
# Wine maps the Unix root to drive Z:.
export MARLO_TRUST_DIR="Z:${work//\//\\}"
wine64 "$exe" --trust-root
trusted=1
wine64 "$exe" --gtest_brief=${MARLO_BRIEF:-1} "${@:2}"
