#!/usr/bin/env bash
# The gallery: builds marlo.exe, the test tools and the local portal, drives
# the exe under Wine + Xvfb through the steps of the GUI test
# (tests/windows/gui_test.sh) in Chinese and English and writes the
# screenshots to build/screens/:
#   shell    sign-in and registration forms, the control page, the session
#            log and the tray menu
#   tabs     the Connect and Settings tabs
#   traffic  the traffic window over a 4-hour history
#   account  the Account tab, the plans window and the Alipay QR window
#            (the test checks that zbarimg reads the QR screenshot)
#   update   the update question, then a check the user asked for
# then the sign-in page, the tabs and the account page once more at 144 DPI
# (the prefix's LogPixels, a prefix of its own) in build/screens/dpi144/.
#   bash scripts/screens.sh [--dpi 96|144]   only that pass
set -euo pipefail
cd "$(dirname "$0")/.."
passes=(96 144)
if [[ ${1:-} == --dpi ]]; then passes=("$2"); fi
cmake --preset linux >/dev/null
cmake --build build/linux --target marlo_test_portal -j2
cmake --preset windows >/dev/null
cmake --build build/windows --target marlo oc_progress_bridge libopenconnect_standin wintun_standin probe trust_ca \
  update_setup_standin -j2
portal_origin=$(sed -n 's/^NIMBAR_PORTAL_BASE_URL:[A-Z]*=//p' build/windows/CMakeCache.txt)

rm -rf build/screens-run
mkdir -p build/screens
trap '[[ -n ${WINEPREFIX:-} ]] && bash scripts/wine-prefix.sh down' EXIT
for dpi in "${passes[@]}"; do
  if [[ $dpi == 96 ]]; then
    out=build/screens modes=(shell tabs traffic account update)
    export WINEPREFIX=$PWD/build/windows/wineprefix MARLO_XVFB_SCREEN=1024x768x24
    unset MARLO_LOGPIXELS
    find "$out" -maxdepth 1 -name '*.png' -delete
  else
    # 1536x1152 at 144 DPI is the 1024x768 of the first pass.
    out=build/screens/dpi$dpi modes=(shell tabs account)
    export WINEPREFIX=$PWD/build/windows/wineprefix-dpi$dpi MARLO_LOGPIXELS=$dpi
    export MARLO_XVFB_SCREEN=$((1024 * dpi / 96))x$((768 * dpi / 96))x24
    rm -rf "$out"
  fi
  mkdir -p "$out"
  bash scripts/wine-prefix.sh down  # a prefix left up by an interrupted run
  bash scripts/wine-prefix.sh up
  for mode in "${modes[@]}"; do
    MARLO_GUI_DPI=$dpi bash tests/windows/gui_test.sh "$mode" build/windows "build/screens-run/$dpi" \
      build/linux/tests/servers/portal/marlo_test_portal "$portal_origin"
    cp "build/screens-run/$dpi/gui-$mode/"*.png "$out/"
  done
  bash scripts/wine-prefix.sh down
  rm -f "$out/failure.png"
done
ls build/screens build/screens/dpi*
