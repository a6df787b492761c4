#!/usr/bin/env bash
# Builds both targets and runs every test: Linux natively, the Linux unit
# suites again under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer, and Windows under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

chain() {  # chain PRESET: configure, build and test one preset, timed
  local start=$SECONDS rc=0
  cmake --preset "$1" && cmake --build --preset "$1" && ctest --preset "$1" || rc=$?
  echo "== $1: $((SECONDS - start)) s"
  return $rc
}

# Sanitizers write their reports to files (children of the tests included);
# any report fails the run, even one a test did not notice.
sanitized() {  # sanitized PRESET
  local reports=build/$1/sanitizer-reports rc=0
  rm -rf "$reports"
  chain "$1" || rc=$?
  if compgen -G "$reports/*" >/dev/null; then
    echo "== $1: sanitizer reports:"
    cat "$reports"/*
    rc=1
  fi
  return $rc
}

chain linux
sanitized linux-tsan
sanitized linux-asan
chain windows
