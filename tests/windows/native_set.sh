#!/usr/bin/env bash
# native_set.sh BUILD_DIR OUT_DIR: lays out an application folder in which
# marlo.exe passes bootstrap under Wine: the exe, the project's own
# oc_progress_bridge.dll and routing scripts, the route data, and the test
# stand-ins for libopenconnect.dll and wintun.dll (tests/fakes/win_native;
# they answer like a machine that reaches no VPN server). Test use only.
set -euo pipefail
build=$(realpath "$1") out=$2
mkdir -p "$out/data"
for f in marlo.exe oc_progress_bridge.dll standins/libopenconnect.dll standins/wintun.dll \
         vpnc-script-win-hostroute.js vpnc-script-win.js vpnc-script-win-tunonly.js; do
  [[ -f $build/$f ]] || { echo "native_set: $build/$f is missing (build the Windows targets first)" >&2; exit 1; }
  cp "$build/$f" "$out/"
done
[[ -f $build/data/chnroutes-v4 ]] && cp "$build/data/chnroutes-v4" "$out/data/"
exit 0
