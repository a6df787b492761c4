#!/bin/bash
# marlo_test_portal as documented: starts, prints its origin, answers the
# JSON interface and a web page over HTTPS with its CA, stops on SIGTERM.
set -u
exe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$exe" --cert-dir "$dir/ca" --port 0 --user tester:pw1 >"$dir/out" 2>&1 &
pid=$!
for _ in $(seq 50); do grep -q '^portal ' "$dir/out" && break; sleep 0.1; done
line=$(head -1 "$dir/out")
origin=$(echo "$line" | awk '{print $2}')
fail() { echo "FAIL: $*"; kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; exit 1; }
[[ $origin == https://localhost:* ]] || fail "no origin line: $line"
body=$(curl -s --max-time 5 --cacert "$dir/ca/ca.pem" -d username=tester -d password=pw1 "$origin/api/userinfo")
[[ $body == *'"code":200'*'"username":"tester"'* ]] || fail "userinfo: $body"
page=$(curl -s --max-time 5 --cacert "$dir/ca/ca.pem" "$origin/site/login")
[[ $page == *'name="_csrf-max"'* ]] || fail "login page: $page"
c() { curl -s --max-time 5 --cacert "$dir/ca/ca.pem" "$@"; }
[[ $(c -d html_error_status=502 "$origin/test/quirks") == ok ]] || fail "quirks"
status=$(c -o /dev/null -w '%{http_code}' -d username=tester -d password=pw1 "$origin/api/userinfo")
[[ $status == 502 ]] || fail "quirk not applied: $status"
c -d '' "$origin/test/quirks" >/dev/null
c -d email=a@b.c "$origin/site/getemailcode" >/dev/null
[[ $(c "$origin/test/state?email=a@b.c&user=tester") == *'"account":true'*'"email_code":"1'* ]] || fail "state"
kill -TERM "$pid"
wait "$pid"
rc=$?
[[ $rc == 0 ]] || fail "exit code $rc"
echo ok
