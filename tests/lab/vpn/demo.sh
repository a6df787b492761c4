#!/usr/bin/env bash
# A real tunnel in one command: brings up the lab (ocserv, a profile host and
# an IP echo in network namespaces), writes settings for it, runs the console
# client's connect test in global and then split mode, and tears it all down.
#   demo.sh BUILD_DIR        (as root)
set -uo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lab.sh
. "$here/lab.sh"
trap lab_vpn_down EXIT
lab_vpn_up || exit 1
echo "lab: client namespace $LAB_CLI, gateway 198.18.3.1 (ocserv), profile https://198.18.2.2:8443/profile.xml"
echo "--- marlo -connect-smoke (global mode)"
MARLO_SMOKE_HOLD=2s lab_vpn_console "$build" -connect-smoke
echo "--- marlo -vpn-e2e split"
lab_vpn_console "$build" -vpn-e2e split
