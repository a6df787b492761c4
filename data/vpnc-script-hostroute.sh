#!/bin/sh
# Routing script handed to libopenconnect on Linux. The client configures the
# tunnel's address, MTU, routes and DNS itself and undoes them on every exit;
# the library still wants a script (without one it leaves the tun device's
# descriptor open after a cancel), so this one only brings the link up.
case "$reason" in
  connect)
    [ -n "$TUNDEV" ] && ip link set dev "$TUNDEV" up
    ;;
esac
exit 0
