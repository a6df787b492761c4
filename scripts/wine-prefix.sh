#!/usr/bin/env bash
# The Wine prefix of the Windows test run: "up" creates it (once), starts a
# private Xvfb display and a persistent wineserver for the run; "down" stops
# both. The display number is left in $WINEPREFIX/.display for the tests.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
export PATH=/usr/lib/wine:$PATH WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
state=$WINEPREFIX/.marlo-run

quiet() { "$@" </dev/null >/dev/null 2>&1; }

case ${1:-} in
  up)
    mkdir -p "$WINEPREFIX" "$state"
    # Wine's desktop process binds to the display it first sees, so the
    # display must exist before any Wine process starts.
    # MARLO_XVFB_SCREEN: a larger screen for runs at a higher DPI.
    exec 3< <(Xvfb -displayfd 1 -screen 0 "${MARLO_XVFB_SCREEN:-1024x768x24}" -nolisten tcp 2>/dev/null & echo "pid $!")
    read -r _ xvfb_pid <&3
    read -r -t 20 display <&3 || { echo "Xvfb did not start" >&2; exit 1; }
    echo "$xvfb_pid" >"$state/xvfb.pid"
    echo ":$display" >"$WINEPREFIX/.display"
    export DISPLAY=:$display

    if [[ ! -f $WINEPREFIX/.marlo-ready ]]; then
      quiet wine64 wineboot --init || true
      # Chinese text renders as boxes unless the UI fonts map to a CJK font.
      for face in "Segoe UI" "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2"; do
        quiet wine64 reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d 'WenQuanYi Micro Hei' /f
      done
      # Without a window manager Wine draws the captions itself.
      quiet wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
      # MARLO_LOGPIXELS: the screen's DPI the prefix reports (96 when unset).
      if [[ -n ${MARLO_LOGPIXELS:-} ]]; then
        quiet wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$MARLO_LOGPIXELS" /f
      fi
      quiet wineserver -w
      touch "$WINEPREFIX/.marlo-ready"
    fi
    quiet wineserver -p
    # Start Wine's own services now, detached from our output: a service
    # started by a test would hold ctest's pipe open until the server ends.
    quiet wine64 cmd /c exit || true
    ;;
  down)
    quiet wineserver -k || true
    if [[ -f $state/xvfb.pid ]]; then
      kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
      rm -f "$state/xvfb.pid"
    fi
    ;;
  *)
    echo "usage: $0 up|down" >&2
    exit 2
    ;;
esac
