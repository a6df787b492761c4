#!/usr/bin/env bash
# marlo.exe must be a PE32+ x86-64 GUI program that needs no DLL beyond Windows' own.
set -euo pipefail
exe=$1
dump=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q 'Magic.*020b' <<<"$dump" || { echo "FAIL: not PE32+"; exit 1; }
grep -q 'Subsystem.*Windows GUI' <<<"$dump" || { echo "FAIL: not a GUI program"; exit 1; }
system_dlls='^(kernel32|user32|gdi32|shell32|advapi32|ole32|oleaut32|comctl32|comdlg32|uxtheme|ws2_32|iphlpapi|crypt32|bcrypt|msvcrt|ntdll|shlwapi|version|winmm|dwmapi|imm32|secur32|rpcrt4|userenv|wtsapi32|setupapi|cfgmgr32|dnsapi|fwpuclnt)\.dll$'
bad=0
while read -r dll; do
  if ! grep -Eqi "$system_dlls" <<<"$dll"; then echo "FAIL: imports $dll"; bad=1; fi
done < <(sed -n 's/.*DLL Name: //p' <<<"$dump")
# Functions of Windows 8.1 and 10 (per-monitor DPI) are looked up at run
# time: imported, they would stop the program from loading on Windows 7.
newer='^(GetDpiFor(Window|System|Monitor)|SetProcessDpiAwareness(Context)?|SetThreadDpiAwarenessContext|AdjustWindowRectExForDpi|GetSystemMetricsForDpi|SystemParametersInfoForDpi|EnableNonClientDpiScaling|GetThreadDpiAwarenessContext|GetWindowDpiAwarenessContext|AreDpiAwarenessContextsEqual)$'
while read -r fn; do
  echo "FAIL: imports $fn, which Windows 7 lacks"
  bad=1
done < <(awk '/DLL Name:/ {in_dll=1; next} in_dll && NF >= 3 && $1 ~ /^[0-9a-f]+$/ {print $NF}' <<<"$dump" | grep -E "$newer" || true)
# DLLs that serve only later work (connecting, certificates, updates) load on
# their first call: each one loaded before main() delays the first window.
late='^(bcrypt|crypt32|fwpuclnt|iphlpapi|secur32)\.dll$'
while read -r dll; do
  if grep -Eqi "$late" <<<"$dll"; then echo "FAIL: $dll is loaded at start-up, not on first use"; bad=1; fi
done < <(sed -n 's/.*DLL Name: //p' <<<"$dump")
[[ $bad -eq 0 ]] || exit 1
echo "1 passed, 0 failed"
