#!/usr/bin/env bash
# The bundle's marlo.exe under Wine against ocserv in the VPN lab (root):
#   run.sh BUNDLE_DIR BUILD_DIR SETTINGS_EXE
# Wine's sockets are made by the wineserver, so the whole Wine session (a
# prefix of this test's own, build/.../wineprefix-lab) runs inside the lab's
# client namespace. The client gets its settings from the Windows settings
# writer (password under DPAPI) and the node list over libcurl from the lab's
# web host by name. The lab CA is in the prefix's Root store and nowhere
# else the Windows library looks (no SSL_CERT_FILE), so the VPN server is
# trusted only through Windows' own verdict in the certificate callback.
# - trusted: "-connect-smoke" obtains the cookie through the real login-form
#   callback, reaches "CSTP connected", and fails where Wine ends (no Wintun
#   or TAP adapter) with the classified text; the namespace is as before;
# - wintun: the stand-in wintun.dll hands out an adapter no network stack
#   knows, so the probe passes and the library takes its Wintun branch: the
#   calls arrive through the Wintun interface (name, tunnel type, no GUID;
#   the library's logger gets the stand-in's lines), the library finds no
#   network adapter for it, closes it, and the connect fails as above. The
#   network adapter class key, which every Windows has and Wine lacks, is
#   there for this run only: without it the library gives up before Wintun;
# - untrusted: ocserv restarted with a certificate for the same address from
#   a second CA that nothing trusts; the real certificate callback refuses
#   the server and nothing is connected.
set -uo pipefail
bundle=$(realpath "$1") build=$(realpath "$2") settings_exe=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../vpn/lab.sh
. "$here/../vpn/lab.sh"
# The node by name: the certificate's address is not matched under Wine.
LAB_NODE_ADDRESS=$LAB_VPN_NAME
export PATH=/usr/lib/wine:$PATH WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
export WINEPREFIX=$build/wineprefix-lab
unset DISPLAY http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
# OpenSSL in the Windows library would read these (a Unix path names the
# file through Wine's Z: drive); unset, only the Root store can vouch for
# the VPN server.
unset SSL_CERT_FILE SSL_CERT_DIR
innet() { ip netns exec "$LAB_CLI" "$@"; }
wine_down() { innet wineserver -k >/dev/null 2>&1; innet wineserver -w >/dev/null 2>&1; }
finish() { wine_down; lab_vpn_down; }
trap finish EXIT
lab_vpn_up || exit 1
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
rc=0
fail() { echo "FAIL: $*"; rc=1; }

start=$SECONDS
# A wineserver of this prefix outside the namespace would own the sockets.
wineserver -k >/dev/null 2>&1
if [[ ! -f $WINEPREFIX/.marlo-ready ]]; then
  mkdir -p "$WINEPREFIX"
  innet wine64 wineboot --init </dev/null >/dev/null 2>&1
  innet wineserver -w
  touch "$WINEPREFIX/.marlo-ready"
fi
innet wineserver -p >/dev/null 2>&1

app=$LAB_DIR/app
cp -r "$bundle" "$app"
cp "$build/standins/wintun.dll" "$app/"
openssl x509 -in "$LAB_DIR/pki/ca.crt" -outform DER -out "$LAB_DIR/pki/ca.der"
innet wine64 "$build/tests/trust_ca.exe" "$(winpath "$LAB_DIR/pki/ca.der")" </dev/null >/dev/null 2>&1 \
  || fail "could not trust the lab CA in the prefix"
# The web host's certificate names api.ipify.org, which the namespace's hosts
# file sends to it (Wine's TLS stack does not match an address in a certificate).
innet wine64 "$settings_exe" https://api.ipify.org:8443 alice secret </dev/null || fail "settings not written"

# smoke LABEL ENV...: one -connect-smoke run; output in $LAB_DIR/LABEL.out.
smoke() {
  local label=$1
  shift
  (cd "$app" && innet env "$@" timeout --foreground 120 wine64 cmd /c \
     "marlo.exe -connect-smoke > $(winpath "$LAB_DIR/$label.out") 2>&1" </dev/null >/dev/null 2>&1)
  echo $?
}
check() {  # check LABEL PATTERN...: each pattern matches a line of the run's output
  local label=$1 p
  shift
  for p in "$@"; do
    grep -Eq "$p" "$LAB_DIR/$label.out" || fail "$label: no line matching: $p"
  done
}

before=$(lab_vpn_client_state)
exit_code=$(smoke trusted)
check trusted '^nativeDir: ' '^node: ' '^\[Info\] 服务器证书已由系统受信任的根证书验证通过' 'CSTP connected' '^FAIL connect: '
grep -q '证书验证失败' "$LAB_DIR/trusted.out" && fail "trusted: the certificate callback refused the server"
grep -q '^CONNECTED' "$LAB_DIR/trusted.out" && fail "trusted: connected under Wine (no adapter is expected here)"
[[ $exit_code == 13 ]] || fail "trusted: exit $exit_code, expected 13 (connect failed)"
[[ "$(lab_vpn_client_state)" == "$before" ]] || fail "trusted: the client namespace changed"

adapters='HKLM\SYSTEM\CurrentControlSet\Control\Class\{4d36e972-e325-11ce-bfc1-08002be10318}'
innet wine64 reg add "$adapters" /f </dev/null >/dev/null 2>&1 || fail "could not add the network adapter class key"
exit_code=$(smoke wintun MARLO_STANDIN_WINTUN=adapter)
innet wine64 reg delete "$adapters" /f </dev/null >/dev/null 2>&1
check wintun 'CSTP connected' 'standin WintunCreateAdapter name=[^ ]+ type=OpenConnect guid=none' \
  'standin WintunCloseAdapter' '^FAIL connect: '
grep -q 'Could not resolve functions from wintun.dll' "$LAB_DIR/wintun.out" \
  && fail "wintun: the library did not resolve the stand-in's Wintun exports"
grep -q '^CONNECTED' "$LAB_DIR/wintun.out" && fail "wintun: connected under Wine (no adapter is expected here)"
[[ $exit_code == 13 ]] || fail "wintun: exit $exit_code, expected 13 (connect failed)"
[[ "$(lab_vpn_client_state)" == "$before" ]] || fail "wintun: the client namespace changed"

# The same server and name, its certificate from a CA of no store.
d=$LAB_DIR/pki
sed 's/Marlo Lab CA/Marlo Stranger CA/' "$d/ca.tmpl" >"$d/stranger.tmpl"
certtool --generate-privkey --outfile "$d/stranger.key" >/dev/null 2>&1
certtool --generate-self-signed --load-privkey "$d/stranger.key" --template "$d/stranger.tmpl" \
  --outfile "$d/stranger.crt" >/dev/null 2>&1
certtool --generate-certificate --load-privkey "$d/server.key" --load-ca-certificate "$d/stranger.crt" \
  --load-ca-privkey "$d/stranger.key" --template "$d/server.tmpl" --outfile "$d/server.crt" >/dev/null 2>&1
lab_vpn_stop_server
lab_vpn_start_server 0 || fail "ocserv did not restart with the stranger's certificate"
exit_code=$(smoke untrusted)
check untrusted '证书验证失败' '^FAIL connect: '
grep -q 'CSTP connected' "$LAB_DIR/untrusted.out" && fail "untrusted: CSTP connected to a server the client refused"
grep -q '系统受信任的根证书' "$LAB_DIR/untrusted.out" && fail "untrusted: the system trusted the stranger's certificate"
[[ "$(lab_vpn_client_state)" == "$before" ]] || fail "untrusted: the client namespace changed"

echo "--- how far the Windows path gets under Wine (trusted run):"
grep -E '^(nativeDir|server|node|FAIL|CONNECTED)|CSTP|cookie|TUN|wintun|backend|setup_tun|DTLS|证书' "$LAB_DIR/trusted.out" | head -40
echo "--- the library's Wintun branch (stand-in adapter):"
grep -E '^FAIL|[Ww]intun|TAP' "$LAB_DIR/wintun.out" | head -20
echo "--- untrusted run:"
grep -E '^FAIL|证书' "$LAB_DIR/untrusted.out" | head -5
if [[ $rc -ne 0 ]]; then
  echo "--- trusted output"; cat "$LAB_DIR/trusted.out"
  echo "--- wintun output"; cat "$LAB_DIR/wintun.out"
  echo "--- untrusted output"; cat "$LAB_DIR/untrusted.out"
  echo "--- ocserv log"; tail -20 "$LAB_DIR/ocserv.log"
fi
echo "wine lab: $((SECONDS - start)) s"
exit $rc
