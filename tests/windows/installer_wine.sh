#!/usr/bin/env bash
# installer_wine.sh BUNDLE_DIR BUILD_DIR VERSION: the release installer under
# Wine, as a user and the client's updater meet it. Two installers are built
# from the bundle (with the stand-in wintun.dll a release would replace by
# the signed one): VERSION, and an upgrade whose BUILDINFO.txt carries a
# marker. The first one's manifest.json (name, size, SHA-256, version,
# origin) describes it and carries a signature of a throw-away key.
# - "/S" installs into Program Files: every bundle file, the Start-menu
#   entry and the uninstall entry; the installed marlo.exe opens its window;
# - the upgrade with "/UPDATE=1" over that running client waits for it to
#   end (the client is told to exit, as the updater does), replaces the
#   files and starts the new client;
# - the installed marlo.exe carries VERSION in its version resource;
# - the uninstaller removes the files, the entry and the shortcut, the
#   start-up value when it starts this client (from the program folder or
#   the runtime copy), the runtime copy and the change journals in the
#   machine folder; other files there, another program's start-up value and
#   the user's settings stay, unless /REMOVESETTINGS=1 asks for the settings.
set -euo pipefail
bundle=$(realpath "$1") build=$(realpath "$2") version=$3
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:?}"
export PATH=/usr/lib/wine:$PATH WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
DISPLAY=$(cat "$WINEPREFIX/.display") || { echo "FAIL: no test display; is the wine fixture up?"; exit 1; }
export DISPLAY
work=$(mktemp -d)
inst="$WINEPREFIX/drive_c/Program Files/NimbarClient"
lnk="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/NIMBAR Client.lnk"
regkey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\NimbarClient'
probe() { wine64 "$build/tests/probe.exe" "$@"; }
client_pid= update_pid=
cleanup() {
  for p in $client_pid $update_pid; do kill "$p" 2>/dev/null || true; done
  probe command --class NimbarClientWin7Main --id 5002 >/dev/null 2>&1 || true
  # Leave the shared prefix as it was.
  [[ -x "$inst/uninstall.exe" ]] && wine64 "C:\\Program Files\\NimbarClient\\uninstall.exe" /S >/dev/null 2>&1
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
# wait_for SECONDS COMMAND...: polls a condition, bounded.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do ((SECONDS < deadline)) || return 1; sleep 0.2; done
}
window_up() { probe wait --class NimbarClientWin7Main --timeout-ms 500 >/dev/null 2>&1; }
window_gone() { ! probe wait --class NimbarClientWin7Main --timeout-ms 100 >/dev/null 2>&1; }
reg_value() { wine64 reg query "$regkey" /v "$1" 2>/dev/null | tr -d '\r' | awk -v v="$1" '$1==v{print $3}'; }
runkey='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
run_value() { wine64 reg query "$runkey" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"; }
machine="$WINEPREFIX/drive_c/ProgramData/NimbarClient"
settings=$(wine64 winepath -u "$(wine64 cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')" | tr -d '\r')
[[ -d $settings ]] || fail "no local application-data folder in the prefix"
settings=$settings/NimbarClient

[[ -e $inst ]] && fail "a client is already installed in the test prefix"
cp -r "$bundle" "$work/v1"
cp "$build/standins/wintun.dll" "$work/v1/"
cp -r "$work/v1" "$work/v2"
echo "upgrade marker $$" >>"$work/v2/BUILDINFO.txt"
start=$SECONDS
# Built fast: what is tested is how the installer behaves, not its packing.
export MARLO_NSIS_COMPRESSOR=zlib
bash "$here/../../scripts/sign-manifest.sh" keygen "$work/key" >/dev/null
setup1=$(bash "$here/../../scripts/make-installer.sh" "$work/v1" "$work/rel1" "$version" https://github.com/TALVEK/clients/releases/download \
           "$work/key/manifest-signing.key")
setup2=$(bash "$here/../../scripts/make-installer.sh" "$work/v2" "$work/rel2" 9.9.9 https://github.com/TALVEK/clients/releases/download)
[[ $(basename "$setup1") == "NimbarClient-win7-$version-setup.exe" ]] || fail "installer named $(basename "$setup1")"
python3 - "$work/rel1/manifest.json" "$setup1" "$version" <<'PY' || fail "manifest.json does not describe the installer"
import hashlib, json, os, sys
m, setup, version = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
d = m["deskapp"]
name = os.path.basename(setup)
assert d["filename"] == name and d["version"] == version and m["version"] == version, m
assert d["size"] == os.path.getsize(setup), d
assert d["sha256"] == hashlib.sha256(open(setup, "rb").read()).hexdigest(), d
assert d["originUrl"] == f"https://github.com/TALVEK/clients/releases/download/win7-v{version}/{name}", d
assert m["tag"] == f"win7-v{version}", m
PY
bash "$here/../../scripts/sign-manifest.sh" verify "$work/key/manifest-signing.pub.b64" "$work/rel1/manifest.json" >/dev/null \
  || fail "manifest.json.sig does not verify"
echo "installers built in $((SECONDS - start)) s ($(stat -c %s "$setup1") bytes)"

# ---- silent install -------------------------------------------------------
rc=0
wine64 "$setup1" /S </dev/null >/dev/null 2>&1 || rc=$?
[[ $rc -eq 0 ]] || fail "setup /S exited $rc"
missing=$(cd "$work/v1" && find . -type f | while read -r f; do cmp -s "$f" "$inst/$f" || echo "$f"; done)
[[ -z $missing ]] || fail "not installed (or different): $missing"
[[ -d $inst/native && -d $inst/extras && -f $inst/uninstall.exe ]] || fail "folders or uninstaller missing"
[[ -f $lnk ]] || fail "no Start-menu entry"
[[ $(reg_value DisplayVersion) == "$version" ]] || fail "uninstall entry version is '$(reg_value DisplayVersion)'"
versions=$(wine64 "$build/tests/file_version.exe" "C:\\Program Files\\NimbarClient\\marlo.exe" 2>&1 | tr -d '\r')
for want in "FixedFileVersion=$version.0" "FixedProductVersion=$version.0" "FileVersion=$version" \
            "ProductVersion=$version" "CompanyName=NIMBAR" "FileDescription=NIMBAR Client" "OriginalFilename=marlo.exe"; do
  grep -qxF "$want" <<<"$versions" || fail "marlo.exe's version resource lacks $want: $versions"
done

# ---- the installed client starts ------------------------------------------
(cd "$inst" && exec wine64 "C:\\Program Files\\NimbarClient\\marlo.exe" </dev/null >/dev/null 2>&1) &
client_pid=$!
wait_for 60 window_up || fail "the installed marlo.exe opened no window"

# ---- upgrade over the running client ---------------------------------------
wine64 "$setup2" /UPDATE=1 </dev/null >"$work/update.out" 2>&1 &
update_pid=$!
# The files stay as they are while the old client runs.
grep -q "upgrade marker" "$inst/BUILDINFO.txt" && fail "files replaced while the client was running"
kill -0 "$update_pid" 2>/dev/null || fail "the upgrade ended before the client did"
probe command --class NimbarClientWin7Main --id 5002 || fail "tray Exit not delivered"
wait "$client_pid" || fail "old client exited $?"
client_pid=
rc=0
wait "$update_pid" || rc=$?
update_pid=
[[ $rc -eq 0 ]] || fail "setup /UPDATE=1 exited $rc"
grep -q "upgrade marker $$" "$inst/BUILDINFO.txt" || fail "the upgrade did not replace the files"
[[ $(reg_value DisplayVersion) == 9.9.9 ]] || fail "uninstall entry not updated"
wait_for 60 window_up || fail "the upgrade did not start the new client"
probe command --class NimbarClientWin7Main --id 5002 || fail "tray Exit not delivered to the new client"
wait_for 30 window_gone || fail "the new client did not exit"

# ---- uninstall -------------------------------------------------------------
# What the client leaves (its runtime copy, change journals, a start-up
# value, the user's settings) beside what is not the client's. The
# uninstaller copies itself away and returns at once; it removes its
# uninstall entry last, so the entry going is the end of its work.
leave_traces() {  # RUN_VALUE_DATA
  mkdir -p "$machine/app/data" "$settings"
  cp "$inst/marlo.exe" "$machine/app/"
  echo routes >"$machine/app/data/chnroutes-v4"
  echo '{}' >"$machine/changes-1.journal"
  echo '{}' >"$machine/changes-2.journal"
  echo other >"$machine/keep.txt"
  echo '{}' >"$settings/connection-config.json"
  wine64 reg add "$runkey" /v NimbarClient /t REG_SZ /d "$1" /f >/dev/null 2>&1
  wine64 reg add "$runkey" /v OtherProgram /t REG_SZ /d '"C:\Other\other.exe"' /f >/dev/null 2>&1
  [[ $(run_value NimbarClient) == "$1" ]] || fail "could not seed the start-up value: $(run_value NimbarClient)"
}
gone() { [[ ! -e $inst && ! -e $lnk && -z $(reg_value DisplayName) ]]; }
# Each case: the start-up value the client wrote, uninstaller arguments,
# whether that value and the settings must be gone afterwards.
cases=(
  '"C:\Program Files\NimbarClient\marlo.exe"|/S|run-gone|settings-kept'
  '"C:\ProgramData\NimbarClient\app\marlo.exe"|/S /REMOVESETTINGS=1|run-gone|settings-gone'
  '"D:\elsewhere\marlo.exe"|/S|run-kept|settings-kept'
)
first=1
for c in "${cases[@]}"; do
  IFS='|' read -r runv args want_run want_settings <<<"$c"
  if ((first == 0)); then
    wine64 "$setup1" /S </dev/null >/dev/null 2>&1 || fail "setup /S (again) failed"
  fi
  first=0
  leave_traces "$runv"
  # shellcheck disable=SC2086
  wine64 "C:\\Program Files\\NimbarClient\\uninstall.exe" $args </dev/null >/dev/null 2>&1 || fail "uninstall.exe $args failed"
  wait_for 60 gone || fail "left behind: $(find "$inst" "$lnk" 2>/dev/null | head) $(reg_value DisplayName)"
  [[ ! -e $machine/app ]] || fail "the runtime copy stays: $(find "$machine/app" | head -3)"
  compgen -G "$machine/changes-*.journal" >/dev/null && fail "change journals stay: $(ls "$machine")"
  [[ -f $machine/keep.txt ]] || fail "a file not the client's was removed from the machine folder"
  [[ $(run_value OtherProgram) == '"C:\Other\other.exe"' ]] || fail "another program's start-up value was touched"
  if [[ $want_run == run-gone ]]; then
    [[ -z $(run_value NimbarClient) ]] || fail "start-up value $runv stays after uninstall $args"
  else
    [[ $(run_value NimbarClient) == "$runv" ]] || fail "start-up value $runv (not this install's) was removed"
  fi
  if [[ $want_settings == settings-kept ]]; then
    [[ -f $settings/connection-config.json ]] || fail "the user's settings were removed by uninstall $args"
  else
    [[ ! -e $settings ]] || fail "the user's settings stay after uninstall $args"
  fi
done
wine64 reg delete "$runkey" /v NimbarClient /f >/dev/null 2>&1 || true
wine64 reg delete "$runkey" /v OtherProgram /f >/dev/null 2>&1 || true
rm -f "$machine/keep.txt"
echo "ok: installed $version, upgraded to 9.9.9 over the running client, uninstalled ${#cases[@]} ways in $((SECONDS - start)) s"
