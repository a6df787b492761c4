#!/usr/bin/env bash
# The Linux gallery: builds the program and the local portal, drives the
# desktop window on Xvfb through every page and window in English and
# Chinese (tests/desktop/driver.py gallery) and writes the screenshots to
# build/screens/linux-*.png, the Alipay QR window's checked with zbarimg.
# Needs root (the test's own user and mount namespace).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
cmake --build build/linux --target marlo marlo_test_portal -j2
portal_origin=$(sed -n 's/^NIMBAR_PORTAL_BASE_URL:[A-Z]*=//p' build/linux/CMakeCache.txt)
mkdir -p build/screens
find build/screens -maxdepth 1 -name 'linux-*.png' -delete
MARLO_SHOTS_DIR=$PWD/build/screens bash tests/desktop/shell_test.sh gallery build/linux build/linux/artifacts \
  build/linux/tests/servers/portal/marlo_test_portal "$portal_origin"
ls build/screens/linux-*.png
