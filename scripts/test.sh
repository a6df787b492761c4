#!/usr/bin/env bash
# Builds both targets and runs every test: Linux natively, the Linux unit
# suites again under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer, and Windows under Wine.
#
# On two cores the run overlaps work that waits with work that computes: the
# Windows build runs beside the Linux tests (mostly labs and servers that
# wait on the network), the ThreadSanitizer build beside the Windows tests
# (windows under Wine, waiting on signals, not on the clock), the
# AddressSanitizer build beside the ThreadSanitizer tests.
set -uo pipefail
cd "$(dirname "$0")/.."
logs=build/ci-logs
mkdir -p "$logs"
failed=()

step() {  # step NAME CMD...: runs and times one step
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  echo "== $name: $((SECONDS - start)) s$( ((rc)) && echo ", FAILED ($rc)")"
  ((rc)) && failed+=("$name")
  return 0
}
build() { cmake --preset "$1" && cmake --build --preset "$1"; }
tests() { ctest --preset "$1"; }
# Sanitizers write their reports to files (children of the tests included);
# any report fails the run, even one a test did not notice.
sanitized_tests() {
  local reports=build/$1/sanitizer-reports rc=0
  rm -rf "$reports"
  tests "$1" || rc=$?
  if compgen -G "$reports/*" >/dev/null; then
    echo "== $1: sanitizer reports:"
    cat "$reports"/*
    rc=1
  fi
  return $rc
}
# beside NAME CMD...: starts a step in the background, its output in a log
# that is shown when it is joined.
beside() {
  local name=$1
  shift
  ( step "$name" "$@" >"$logs/$name.log" 2>&1; grep -q "^== $name: .*FAILED" "$logs/$name.log" && exit 1; exit 0 ) &
  beside_pid=$!
  beside_name=$name
}
join() {
  local rc=0
  wait "$beside_pid" || rc=$?
  cat "$logs/$beside_name.log"
  ((rc)) && failed+=("$beside_name")
  return 0
}

step "linux build" build linux
beside "windows build" build windows
step "linux tests" tests linux
join
beside "linux-tsan build" build linux-tsan
step "windows tests" tests windows
join
beside "linux-asan build" build linux-asan
step "linux-tsan tests" sanitized_tests linux-tsan
join
step "linux-asan tests" sanitized_tests linux-asan

if ((${#failed[@]})); then
  echo "== failed: ${failed[*]}"
  exit 1
fi
echo "== all passed"
