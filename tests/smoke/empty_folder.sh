#!/usr/bin/env bash
# The client started from an empty folder: the window refuses root, the
# diagnostic switches report the missing native files; switch dispatch is
# checked on the real binary.
# Runs in a private mount namespace with a scratch /var/lib, so the machine's
# own folders are never touched.
set -euo pipefail
exe=$1
if [[ $(id -u) -ne 0 ]]; then echo "needs root for a private mount namespace; skipped"; exit 77; fi
if [[ ${MARLO_SMOKE_INNER:-} != 1 ]]; then
  exec env MARLO_SMOKE_INNER=1 unshare --mount --net --propagation private bash "$0" "$@"
fi
mount -t tmpfs tmpfs /var/lib

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; [[ -f $work/dir/NimbarClient.log ]] && cat "$work/dir/NimbarClient.log"; exit 1; }

run() {  # run ARGS... in a fresh empty folder; sets rc
  rm -rf "$work/dir" && mkdir -p "$work/dir" && cp "$exe" "$work/dir/marlo"
  set +e
  (cd "$work/dir" && timeout --foreground 20 ./marlo "$@" >"$work/out" 2>&1)
  rc=$?
  set -e
}

# No command opens the desktop window, which runs as the user and refuses
# root before it starts anything.
run
[[ $rc -eq 2 ]] || fail "the window as root exited $rc, want 2"
grep -Eq "not as root|不要用 root" "$work/out" || fail "no refusal of root: $(cat "$work/out")"
[[ ! -e $work/dir/NimbarClient.log ]] || fail "the window started as root"

# Linux: anything that is neither a switch nor a command is refused with the
# usage (the Windows exe starts its window for these instead).
export LC_ALL=C.UTF-8
for args in "-SELFTEST" "x -selftest" "-unknown"; do
  # shellcheck disable=SC2086
  run $args
  [[ $rc -eq 2 ]] || fail "'$args' exited $rc, want 2"
  grep -q "^Usage: marlo COMMAND" "$work/out" || fail "'$args' did not print the usage"
  [[ ! -e $work/dir/NimbarClient.log ]] || fail "'$args' started the client"
done
run --version
[[ $rc -eq 0 ]] && grep -qx "marlo 2.3.12" "$work/out" || fail "--version: $rc $(cat "$work/out")"
run --help
[[ $rc -eq 0 ]] && grep -q "connect \[--node" "$work/out" || fail "--help: $rc"

run -selftest
[[ $rc -eq 1 ]] || fail "-selftest exited $rc"
grep -q "^FAIL bootstrap:" "$work/out" || fail "-selftest did not report the missing native files"

run -wintun-smoke
[[ ! -e $work/dir/NimbarClient.log ]] || fail "the probe child wrote a log"
echo "1 passed, 0 failed"
