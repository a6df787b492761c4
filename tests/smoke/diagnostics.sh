#!/usr/bin/env bash
# The console diagnostics as a user runs them: the connect test's exit codes
# (10 not elevated, 11 no saved account, 12 no node list), the copy of the
# runtime out of a non-ASCII program folder, and "-vpn-e2e ip" against
# stand-ins for the IP-echo services the client was built with. Runs in
# private mount and network namespaces (a scratch /var/lib, loopback only,
# its own /etc/hosts), so the machine is never touched.
#   diagnostics.sh MARLO SETTINGS_TOOL "URL1 URL2 URL3 URL4"
set -euo pipefail
exe=$(realpath "$1") settings=$(realpath "$2") urls=$3
here=$(cd "$(dirname "$0")" && pwd)
if [[ $(id -u) -ne 0 ]]; then echo "needs root for private namespaces; skipped"; exit 77; fi
read -r -a url <<<"$urls"
if [[ ${#url[@]} -ne 4 ]]; then echo "the build has no IP-echo URLs (NIMBAR_EXIT_IP_URLS); skipped"; exit 77; fi
if [[ ${MARLO_SMOKE_INNER:-} != 1 ]]; then
  exec env MARLO_SMOKE_INNER=1 unshare --mount --net --propagation private bash "$0" "$@"
fi
mount -t tmpfs tmpfs /var/lib
ip link set lo up

work=$(mktemp -d)
server=
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
failed=0
fail() {
  echo "FAIL: $*"
  sed 's/^/  out| /' "$work/out"
  sed 's/^/  err| /' "$work/err"
  failed=1
}

# A program folder whose name is not ASCII: the connect test must copy the
# runtime into the machine folder and go on from there.
app="$work/程序"
build=$(dirname "$exe")
mkdir -p "$app" "$work/home"
cp "$exe" "$build/liboc_progress_bridge.so" "$build/vpnc-script-hostroute.sh" "$app/"
chmod 777 "$app"  # the unprivileged runs write their log there too
export HOME=$work/home XDG_CACHE_HOME=$work/home/.cache XDG_DATA_HOME=$work/home/.local/share
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

# The echo hosts lead to loopback, served by a certificate of a CA that only
# these runs trust.
mkdir "$work/pki"
san=
{ echo "127.0.0.1 localhost"; } >"$work/hosts"
for u in "${url[@]}"; do
  host=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.urlsplit(sys.argv[1]).hostname)' "$u")
  if [[ $host =~ ^[0-9.]+$ ]]; then
    ip addr add "$host/32" dev lo 2>/dev/null || true
    san+="IP:$host,"
  else
    echo "127.0.0.1 $host" >>"$work/hosts"
    san+="DNS:$host,"
  fi
done
mount --bind "$work/hosts" /etc/hosts
(
  cd "$work/pki"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt \
    -days 2 -subj "/CN=marlo smoke CA" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout web.key -out web.csr \
    -subj "/CN=echo" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "${san%,}" >web.ext
  openssl x509 -req -in web.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile web.ext \
    -out web.crt 2>/dev/null
)
profile_port=8099
exec {ready}< <(exec python3 "$here/echo_hosts.py" "$work/pki/web.crt" "$work/pki/web.key" $profile_port "${url[@]}" 2>"$work/server.err")
server=$!
if ! read -r -t 20 -u "$ready" line || [[ $line != ready ]]; then
  echo "FAIL: the echo stand-ins did not start"; cat "$work/server.err"; exit 1
fi

run() {  # run [--nobody] ARGS...: the program in its folder; sets rc, $work/out, $work/err
  local as=()
  if [[ $1 == --nobody ]]; then as=(setpriv --reuid=65534 --regid=65534 --clear-groups); shift; fi
  set +e
  (cd "$work" && SSL_CERT_FILE=$work/pki/ca.crt timeout --foreground 90 "${as[@]}" "$app/marlo" "$@" \
    >"$work/out" 2>"$work/err")
  rc=$?
  set -e
}
has() { grep -Eq "$1" "$work/out"; }
log=$app/NimbarClient.log

# Not elevated: the connect test stops at once, directly and through -vpn-e2e.
run --nobody -connect-smoke
[[ $rc -eq 10 ]] || fail "-connect-smoke without rights exited $rc, not 10"
has '^FAIL: connect-smoke requires Administrator$' || fail "no refusal line"
has '^nativeDir:' && fail "went on past the rights check"
grep -q '\[ERROR\] connect-smoke requires admin' "$log" || fail "no ERROR line in the log"
run --nobody -vpn-e2e
[[ $rc -eq 10 ]] || fail "-vpn-e2e without rights exited $rc, not 10"

# "-vpn-e2e ip" (any case) only measures the exit IP, needs no rights and
# never connects.
run --nobody -vpn-e2e IP
[[ $rc -eq 0 ]] || fail "-vpn-e2e IP exited $rc"
x110=$(printf 'x%.0s' {1..110})
cat >"$work/expected" <<X
=== EXITIP baseline ===
EXITIP baseline foreign-ipify 198.51.100.7 raw="198.51.100.7"
EXITIP baseline foreign-icanhaz - raw="say \\"hi\\"\\\\ $x110"
EXITIP baseline cn-3322 FAIL HTTP 403 203.0.113.9
X
head -4 "$work/out" | diff "$work/expected" - >"$work/diff" || { fail "exit-IP lines differ"; cat "$work/diff"; }
sed -n 5p "$work/out" | grep -Eq '^EXITIP baseline cn-ipip 203\.0\.113\.10 raw="' || fail "no cn-ipip line"
[[ $(sed -n 6p "$work/out") == "=== EXITIP baseline DONE ===" && $(wc -l <"$work/out") -eq 6 ]] || fail "not six lines"
grep -q '\[WARN\] exitip baseline cn-3322: HTTP 403 203.0.113.9' "$log" || fail "no WARN line for the 403"
grep -q '\[INFO\] exitip baseline foreign-ipify 198.51.100.7' "$log" || fail "no INFO line for the address"

# Elevated without a saved account: the runtime is copied, then exit 11.
run -connect-smoke
[[ $rc -eq 11 ]] || fail "-connect-smoke without settings exited $rc, not 11"
has '^nativeDir: /var/lib/NimbarClient/app$' || fail "the runtime was not taken from the machine folder"
for f in marlo liboc_progress_bridge.so vpnc-script-hostroute.sh; do
  [[ -f /var/lib/NimbarClient/app/$f ]] || fail "$f was not copied to the machine folder"
done
has '^FAIL: no saved credentials in connection-config.json$' || fail "no credentials line"

# A saved account whose server gives no node list: exit 12, with the reason.
"$settings" http://127.0.0.1:9 alice secret
run -connect-smoke
[[ $rc -eq 12 ]] || fail "-connect-smoke with an unreachable server exited $rc, not 12"
has '^server: http://127\.0\.0\.1:9 user: alice$' || fail "no server line"
has '^FAIL profile: .+' || fail "no profile failure line"
"$settings" http://127.0.0.1:$profile_port alice secret
run -connect-smoke
[[ $rc -eq 12 ]] || fail "-connect-smoke with an empty node list exited $rc, not 12"
has '^FAIL profile: (No nodes found in profile.xml|profile.xml 中未解析到任何节点)$' || fail "no empty-list line"

[[ $failed -eq 0 ]] && echo "diagnostics: all cases passed"
exit $failed
