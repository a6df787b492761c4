#!/usr/bin/env bash
# Builds the Linux client and shows it at work: a real tunnel to a local
# ocserv in network namespaces (needs root), in global and then split mode.
# With arguments, starts the client with them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
cmake --build --preset linux --target marlo oc_progress_bridge marlo_lab_settings
if (($#)); then exec ./build/linux/marlo "$@"; fi
exec bash tests/lab/vpn/demo.sh build/linux
