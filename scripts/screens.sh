#!/usr/bin/env bash
# The gallery: builds marlo.exe, the test tools and the local portal, drives
# the exe under Wine + Xvfb through the sign-in and registration forms, the
# control page, the Connect and Settings tabs, the session log and the tray
# menu in Chinese and English (the steps of the GUI test,
# tests/windows/gui_test.sh), then the traffic window over a 4-hour history
# in both languages, and writes the
# screenshots to build/screens/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
cmake --build build/linux --target marlo_test_portal -j2
cmake --preset windows >/dev/null
cmake --build build/windows --target marlo oc_progress_bridge libopenconnect_standin wintun_standin probe trust_ca -j2

export WINEPREFIX=$PWD/build/windows/wineprefix
bash scripts/wine-prefix.sh down  # a prefix left up by an interrupted run
bash scripts/wine-prefix.sh up
trap 'bash scripts/wine-prefix.sh down' EXIT
portal_origin=$(sed -n 's/^NIMBAR_PORTAL_BASE_URL:[A-Z]*=//p' build/windows/CMakeCache.txt)
rm -rf build/screens-run build/screens
mkdir -p build/screens
for mode in shell tabs traffic; do
  bash tests/windows/gui_test.sh $mode build/windows build/screens-run \
    build/linux/tests/servers/portal/marlo_test_portal "$portal_origin"
  cp build/screens-run/gui-$mode/*.png build/screens/
done
rm -f build/screens/failure.png
ls build/screens
