#!/usr/bin/env bash
# Builds the Linux client and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
cmake --build --preset linux --target marlo
exec ./build/linux/marlo "$@"
