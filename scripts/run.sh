#!/usr/bin/env bash
# Builds the Linux client and shows it at work: a real tunnel to a local
# ocserv in network namespaces (needs root), in global and then split mode.
# With arguments, starts the client with them instead; with --window, the
# Windows exe under Wine against the local portal (scripts/run-window.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1:-} == --window ]]; then exec bash scripts/run-window.sh "${@:2}"; fi
cmake --preset linux >/dev/null
cmake --build --preset linux --target marlo oc_progress_bridge marlo_lab_settings
if (($#)); then exec ./build/linux/marlo "$@"; fi
exec bash tests/lab/vpn/demo.sh build/linux
