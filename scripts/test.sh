#!/usr/bin/env bash
# Builds both targets and runs every test: Linux natively, the Linux unit
# suites again under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer, and Windows under Wine.
#
# On two cores the run overlaps work that waits with work that computes: the
# Windows and ThreadSanitizer builds run beside the Linux tests (mostly labs
# and servers that wait on the network), the AddressSanitizer build and both
# sanitized suites beside the Windows tests (windows under Wine, waiting on
# signals, not on the clock).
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
# Here every build compiles its sources in batches of 16 (a unity build),
# two to three times faster on two cores than one by one; a preset's own
# build stays per file for quick incremental work, so both must compile.
build() {
  cmake --preset "$1" -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 && cmake --build --preset "$1"
}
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
# beside NAME CMD...: starts steps in the background (CMD runs them), their
# output in a log that is shown when they are joined.
beside() {
  local name=$1
  shift
  ( "$@" >"$logs/$name.log" 2>&1 ) &
  beside_pid=$!
  beside_name=$name
}
join() {
  wait "$beside_pid"
  cat "$logs/$beside_name.log"
  local name
  while IFS= read -r name; do failed+=("$name"); done < <(sed -n 's/^== \(.*\): [0-9]* s, FAILED.*/\1/p' "$logs/$beside_name.log")
  return 0
}
windows_and_tsan_builds() {
  step "windows build" build windows
  step "linux-tsan build" build linux-tsan
}
sanitizer_builds_and_tests() {
  step "linux-asan build" build linux-asan
  step "linux-tsan tests" sanitized_tests linux-tsan
  step "linux-asan tests" sanitized_tests linux-asan
}

step "linux build" build linux
beside builds windows_and_tsan_builds
step "linux tests" tests linux
join
beside sanitized sanitizer_builds_and_tests
step "windows tests" tests windows
join

if ((${#failed[@]})); then
  echo "== failed: ${failed[*]}"
  exit 1
fi
echo "== all passed"
