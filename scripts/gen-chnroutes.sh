#!/usr/bin/env bash
# Regenerates data/chnroutes-v4 from the npm package geoip-country, installed
# into a throw-away folder (nothing is committed but the result).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm install --no-audit --no-fund --silent "geoip-country${1:+@$1}" >/dev/null)
node "$root/scripts/gen-chnroutes.js" "$work/node_modules/geoip-country" "$root/data/chnroutes-v4"
