# Sourced by gui_test.sh in the mode "update", on the control page in
# Chinese: GitHub's origins publish a newer Windows 7 release whose installer
# is the stand-in update-setup program; the periodic check asks about it and
# is told "No"; "Check for updates" on the Settings
# tab finds it (a check the user asked for installs without a question), the
# installer is downloaded, checked, copied into the protected machine folder
# and started from there with /UPDATE=1, and the client ends with 0.

tag=win7-v9.9.9
setup=$work/release/NimbarClient-$tag-setup.exe
mkdir -p "$work/release"
cp "$tools/update_setup_standin.exe" "$setup"
(
  cd "$work"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=github.com" \
    -keyout gh.key -out gh.csr 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:github.com,DNS:api.github.com,DNS:objects.githubusercontent.com\nextendedKeyUsage=serverAuth\n' >gh.ext
  openssl x509 -req -in gh.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 -extfile gh.ext \
    -out gh.pem 2>/dev/null
) || fail "could not make the GitHub certificate"
repo=$(sed -n 's/.*kRepo = "\([^"]*\)".*/\1/p' "$here/../../src/githubrel/url.cpp")
[[ -n $repo ]] || fail "no repository name in the updater's source"
for _ in 1 2 3 4 5; do
  gh_addr=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
  rm -f "$work/gh.ready"
  python3 "$here/gui_github.py" "$work/gh.pem" "$work/gh.key" "$gh_addr" "$repo" "$tag" "$setup" "$work/gh.ready" \
    >"$work/gh.out" 2>&1 &
  gh_pid=$!
  for _ in $(seq 1 100); do
    [[ -s $work/gh.ready ]] && break
    kill -0 "$gh_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -s $work/gh.ready ]] && break
  gh_pid=
done
[[ -n $gh_pid ]] || fail "the GitHub stand-in did not start: $(cat "$work/gh.out")"
# The mounted hosts file is this one: the names resolve from now on.
echo "$gh_addr github.com api.github.com objects.githubusercontent.com" >>"$work/hosts"

# The periodic check (its timer fired now) asks before installing; "No"
# leaves the session alone.
probe timer --title "$title_control_zh" --id 3 || fail "the update timer not delivered"
probe wait --title 发现更新 --timeout-ms 60000 || fail "no update question"
shot update_question_zh --title 发现更新
probe click --title 发现更新 --id 7 || fail "click No"
probe wait --title 发现更新 --gone --timeout-ms 10000 || fail "the update question stayed"
probe click --title "$title_control_zh" --id 2604 || fail "click Settings"
probe wait --title "$title_control_zh" --id 2711 --timeout-ms 10000 || fail "no Settings tab"
probe click --title "$title_control_zh" --id 2711 || fail "click Check for updates"
# The stand-in setup records how it was started. The client may have seen it
# in the process list and ended before it writes, so an ended client stops the
# wait only when its log says no setup was started.
for _ in $(seq 1 600); do
  [[ -s $work/setup-record.txt ]] && break
  if ! kill -0 "$app_pid" 2>/dev/null && ! grep -q 'setup started: ' "$work/app/NimbarClient.log"; then
    break
  fi
  sleep 0.1
done
[[ -s $work/setup-record.txt ]] || { cat "$work/gh.out"; fail "the installer was not started"; }
shot update_started
record=$(tr -d '\r' <"$work/setup-record.txt" | sed 's/^\xEF\xBB\xBF//')
echo "$record"
cp "$work/setup-record.txt" "$shots/"
# The elevated setup runs from the machine folder, which only administrators
# can change, never from the user's download folder (it may load libraries
# from the folder it starts in).
stage='c:\programdata\nimbarclient\updates'
grep -qi '^cmdline="\?'"${stage//\\/\\\\}"'\\update-setup\.exe"\? /UPDATE=1$' <<<"$record" ||
  fail "the installer was not started from $stage with /UPDATE=1: $record"
cwd=$(sed -n 's/^cwd=//p' <<<"$record")
downloaded=$config_dir/updates/update-setup.exe
[[ -f $downloaded ]] || fail "no downloaded installer at $downloaded"
cmp -s "$downloaded" "$setup" || fail "the downloaded installer differs from the published one"
[[ ${cwd,,} == "$stage" ]] || fail "the installer ran in $cwd, not in $stage"
expect_exit_zero
grep -q 'ui exited normally' "$work/app/NimbarClient.log" || fail "no normal end in the log"
cp "$work/app/NimbarClient.log" "$shots/"
echo "1 passed, 0 failed"
exit 0
