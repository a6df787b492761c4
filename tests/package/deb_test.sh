#!/usr/bin/env bash
# The Debian package as an administrator meets it: built by CPack from this
# build tree, its control data and file list, lintian, then installed (and
# used in the namespace lab: service, command line, an outsider refused,
# SIGTERM), reinstalled and purged by dpkg. dpkg runs in private mount and PID
# namespaces over throw-away overlays of /usr, /etc, /var and /run, so the
# machine's own package state, groups and machine folder (which lab suites
# use at the same time) are never touched, and everything goes when the
# namespace ends, on failure too.
set -euo pipefail

if [[ ${1:-} != --inner ]]; then
  build=$1 version=$2
  [[ $(id -u) -eq 0 ]] || { echo "needs root (dpkg, namespaces); skipped"; exit 77; }
  for tool in dpkg-deb dpkg cpack unshare; do
    command -v "$tool" >/dev/null || { echo "$tool missing; skipped"; exit 77; }
  done
  command -v lintian >/dev/null || { echo "FAIL: lintian missing (scripts/deps.sh installs it)"; exit 1; }

  work=$(mktemp -d /tmp/marlo-deb.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  fail() { echo "FAIL: $*"; exit 1; }

  echo "== cpack"
  timeout 600 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
  deb=$work/out/marlo_${version}-1_$(dpkg --print-architecture).deb
  [[ -f $deb ]] || { ls -R "$work/out" | head -20; fail "no $deb"; }

  echo "== control data"
  [[ $(dpkg-deb --field "$deb" Version) == "$version-1" ]] || fail "version $(dpkg-deb --field "$deb" Version)"
  depends=$(dpkg-deb --field "$deb" Depends)
  echo "Depends: $depends"
  # Declared by hand (dlopen, tools, maintainer scripts), then found by
  # shlibdeps in the program's and the bridge's imports.
  names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
  for dep in libopenconnect5 iproute2 adduser libc6 libstdc++6 libcurl4 libnl-route-3-200 libssl3 \
    libgtk-3-0 libayatana-appindicator3-1 libnotify4; do
    grep -qxF "$dep" <<<"$names" || fail "Depends lacks $dep"
  done
  # Chinese needs a CJK font the desktop may not have.
  dpkg-deb --field "$deb" Recommends | grep -q fonts-wqy-microhei || fail "Recommends lacks a CJK font"
  ctrl=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf -)
  for script in postinst prerm postrm; do
    grep -Eq "^-rwxr-xr-x root/root .* \./$script$" <<<"$ctrl" || fail "control member $script: $ctrl"
  done

  echo "== contents"
  # Every entry with its mode and target; nothing else may be in the package.
  dpkg-deb --contents "$deb" | awk '{ $3 = $4 = $5 = ""; print }' | tr -s ' ' | sed 's/ $//' | sort >"$work/contents"
  sort >"$work/expected" <<'LIST'
-rw-r--r-- root/root ./lib/systemd/system/marlo.service
-rw-r--r-- root/root ./usr/lib/marlo/data/chnroutes-v4
-rw-r--r-- root/root ./usr/lib/marlo/liboc_progress_bridge.so
-rw-r--r-- root/root ./usr/lib/marlo/data/app-icon.svg
-rw-r--r-- root/root ./usr/share/applications/marlo.desktop
-rw-r--r-- root/root ./usr/share/bash-completion/completions/marlo
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/marlo.svg
-rw-r--r-- root/root ./usr/share/doc/marlo/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/marlo/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/marlo
-rw-r--r-- root/root ./usr/share/man/man1/marlo.1.gz
-rwxr-xr-x root/root ./usr/lib/marlo/marlo
-rwxr-xr-x root/root ./usr/lib/marlo/vpnc-script-hostroute.sh
lrwxrwxrwx root/root ./usr/bin/marlo -> ../lib/marlo/marlo
LIST
  grep -v '^d' "$work/contents" | diff -u "$work/expected" - || fail "package contents differ"
  grep '^d' "$work/contents" | grep -v '^drwxr-xr-x root/root ' && fail "directories with other modes"

  echo "== lintian"
  timeout 600 lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" ||
    fail "lintian (above)"

  echo "== install, reinstall, purge"
  dpkg-deb --contents "$deb" | awk '{ print substr($6, 2) }' >"$work/paths"
  timeout 600 unshare --mount --pid --fork --mount-proc --propagation private \
    bash "$0" --inner "$deb" "$version" "$work" || fail "install cycle"
  echo "1 passed, 0 failed"
  exit 0
fi

# Inside the namespaces.
deb=$2 version=$3 work=$4
fail() { echo "FAIL: $*"; exit 1; }
scratch=$work/ns
mkdir -p "$scratch" && mount -t tmpfs tmpfs "$scratch"
for d in usr etc var run; do
  mkdir -p "$scratch/$d/upper" "$scratch/$d/work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$scratch/$d/upper,workdir=$scratch/$d/work" "/$d"
done
export DEBIAN_FRONTEND=noninteractive HOME=$work/home
mkdir -p "$HOME"
rm -f /var/lib/man-db/auto-update  # no man index rebuild per install

# Start from a machine without the package, the group or the machine folder.
dpkg -s marlo >/dev/null 2>&1 && { dpkg --purge marlo >/dev/null || fail "purging a present package"; }
getent group marlo >/dev/null && groupdel marlo
rm -rf /var/lib/NimbarClient

install_deb() {
  if ! timeout 300 dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
    # Dependencies this machine lacks come from the archive.
    timeout 600 apt-get install -f -y -q --no-install-recommends >>"$work/dpkg.log" 2>&1 ||
      { cat "$work/dpkg.log"; fail "install"; }
  fi
  [[ $(dpkg-query -W -f '${Status}' marlo) == "install ok installed" ]] || { cat "$work/dpkg.log"; fail "not installed"; }
}

purge_deb() {
  timeout 300 dpkg --purge marlo >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "purge"; }
  if grep -i "warning" "$work/dpkg.log"; then fail "purge warned"; fi
  ! dpkg -s marlo >/dev/null 2>&1 || fail "still known to dpkg after purge"
  local left=()
  while read -r p; do
    [[ -e $p || -L $p ]] || continue
    # Shared folders (/usr/bin, /lib/systemd/system ...) stay; ours go.
    [[ -d $p && ! -L $p ]] && [[ $p != */marlo/* && $p != */marlo ]] && continue
    left+=("$p")
  done <"$work/paths"
  ((${#left[@]} == 0)) || fail "left after purge: ${left[*]}"
  for p in /var/lib/NimbarClient /run/marlo /etc/systemd/system/multi-user.target.wants/marlo.service; do
    [[ ! -e $p && ! -L $p ]] || fail "$p left after purge"
  done
  # Anything named after us that the overlays still hold was written since
  # the namespace began and outlived the purge (whiteouts are deletions;
  # man keeps its own cache of pages it formatted).
  local residue
  residue=$(find "$scratch"/*/upper -path "$scratch/var/upper/cache/man" -prune -o \
    \( -iname '*marlo*' -o -iname '*NimbarClient*' \) ! -type c -print)
  [[ -z $residue ]] || fail "residue after purge: $residue"
}

echo "-- a fresh install makes the group"
install_deb
gid=$(getent group marlo | cut -d: -f3) || fail "no group marlo"
((gid < 1000)) || fail "group marlo is not a system group (gid $gid)"
[[ $(readlink -f /usr/bin/marlo) == /usr/lib/marlo/marlo ]] || fail "/usr/bin/marlo -> $(readlink -f /usr/bin/marlo)"
[[ $(readlink /etc/systemd/system/multi-user.target.wants/marlo.service) == /lib/systemd/system/marlo.service ]] ||
  fail "the service is not enabled"
systemd-analyze verify /lib/systemd/system/marlo.service >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "unit"; }
[[ ! -s $work/verify.log ]] || { cat "$work/verify.log"; fail "systemd-analyze verify complained"; }

out=$(timeout 20 /usr/bin/marlo --version 2>&1) || fail "marlo --version exited $?: $out"
grep -qF "$version" <<<"$out" || fail "marlo --version printed: $out"

# Started through the link, the program finds its native files beside its
# real path and opens the declared libopenconnect (own network namespace:
# the tun probe makes a device).
out=$(timeout 60 unshare --net /usr/bin/marlo -selftest 2>&1) || fail "-selftest: $out"
grep -qx "nativeDir: /usr/lib/marlo" <<<"$out" && grep -qx "openconnect: ok" <<<"$out" || fail "-selftest: $out"

echo "-- the installed service and command line in the namespace lab"
# The lab's "mainland" network joins the route data (the overlay goes with
# the namespace), then the lab runs the installed program as a user would.
lab_rc=0
cp /usr/lib/marlo/data/chnroutes-v4 "$work/chnroutes-v4.orig"
echo 198.18.2.0/24 >>/usr/lib/marlo/data/chnroutes-v4
MARLO_BIN=/usr/bin/marlo timeout 600 bash "$(dirname "$0")/../lab/vpn/service_lab.sh" "$work" || lab_rc=$?
cp "$work/chnroutes-v4.orig" /usr/lib/marlo/data/chnroutes-v4
case $lab_rc in
  0) ;;
  77) echo "   (the namespace lab cannot run here: skipped)" ;;
  *) fail "the installed program in the namespace lab (above)" ;;
esac

# A service started by hand (no systemd here) is stopped by removal and
# exits cleanly; checked once the program has the mode.
start_service() {
  # As the unit's RuntimeDirectory= makes it at each start: the service
  # gives it the group.
  rm -rf /run/marlo
  install -d -m 0750 -o root -g root /run/marlo
  unshare --net /usr/bin/marlo service 2>"$work/service.log" &
  service_pid=$!
  # Bounded wait for the socket, or for the service to end early.
  for ((i = 0; i < 300; i++)); do
    [[ -S /run/marlo/marlo.sock ]] && break
    kill -0 "$service_pid" 2>/dev/null || { cat "$work/service.log"; fail "the service ended on its own"; }
    sleep 0.1
  done
  for p in /run/marlo:"root:marlo 750" /run/marlo/marlo.sock:"root:marlo 660"; do
    [[ $(stat -c '%U:%G %a' "${p%%:*}" 2>&1) == "${p#*:}" ]] ||
      { cat "$work/service.log"; fail "${p%%:*}: $(stat -c '%U:%G %a' "${p%%:*}" 2>&1), not ${p#*:}"; }
  done
}
# A user's `marlo login` waiting at its prompt: the same program as the
# service, which the package's stop must leave alone.
start_bystander() {
  rm -f "$work/bystander.in"
  mkfifo "$work/bystander.in"
  HOME=/nonexistent setpriv --reuid=nobody --regid=nogroup --clear-groups \
    /usr/bin/marlo login --server https://bystander.test <"$work/bystander.in" >/dev/null 2>&1 &
  bystander_pid=$!
  exec 7>"$work/bystander.in"
  for ((i = 0; i < 300; i++)); do
    [[ $(readlink "/proc/$bystander_pid/exe" 2>/dev/null) == /usr/lib/marlo/marlo ]] && return 0
    sleep 0.1
  done
  fail "the bystander did not start"
}
check_bystander() {  # check_bystander WHAT: it lived through WHAT, then goes
  kill -0 "$bystander_pid" 2>/dev/null || fail "$1 ended a user's marlo login (not the service)"
  exec 7>&-
  set +e; wait "$bystander_pid"; set -e
}
service_pid=
if help=$(timeout 20 /usr/bin/marlo --help 2>&1) && grep -qw service <<<"$help"; then
  start_service
  start_bystander
else
  echo "   (no service mode in this build: the running-service check is left out)"
fi

echo "-- a reinstall keeps the group and the service's state"
install_deb
getent group marlo >/dev/null || fail "the reinstall lost the group"
[[ -L /etc/systemd/system/multi-user.target.wants/marlo.service ]] || fail "the reinstall disabled the service"
if [[ -n $service_pid ]]; then
  # The reinstall's prerm stopped it.
  set +e; wait "$service_pid"; rc=$?; set -e
  ((rc == 0)) || { cat "$work/service.log"; fail "the service exited $rc on the upgrade's stop"; }
  check_bystander "the upgrade's stop"
  # The service keeps its log in the journal (here: its standard error).
  [[ ! -e /usr/lib/marlo/NimbarClient.log ]] || fail "the service wrote its log under /usr"
  grep -q 'service: listening on' "$work/service.log" || { cat "$work/service.log"; fail "no log on standard error"; }
  start_service
  start_bystander
fi

echo "-- purge takes everything of ours, the group too"
purge_deb
if [[ -n $service_pid ]]; then
  set +e; wait "$service_pid"; rc=$?; set -e
  ((rc == 0)) || { cat "$work/service.log"; fail "the service exited $rc on removal"; }
  check_bystander "removal"
fi
! getent group marlo >/dev/null || fail "purge left the group it made"

echo "-- a group the administrator made stays"
addgroup --quiet --system marlo
install_deb
purge_deb
getent group marlo >/dev/null || fail "purge removed the administrator's group"
