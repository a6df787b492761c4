#!/usr/bin/env bash
# Are the bundle's libraries Debian's current ones, security fixes included?
#   bundle-versions.sh BOM [--no-update]
# Refreshes the deps cache's private apt lists (the release, its -updates and
# -security suites; scripts/debian-apt.sh) and compares the Debian version of
# every library in the bundle's bill of materials with the newest version of
# its source package there. Exit 0: none is older; 1: one is older than a
# version the archive hands out (rebuild with `cmake --preset windows`:
# winlibs.sh takes it); 77: Debian's archive could not be reached, or the
# only newer versions are listed without files to fetch, or a library was
# built from the upstream tarball without Debian's patch series (its
# version then says nothing about the fixes it carries).
set -euo pipefail
bom=${1:?usage: bundle-versions.sh BOM [--no-update]}
here=$(cd "$(dirname "$0")" && pwd)
cache=${MARLO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marlo-deps}
# shellcheck source=scripts/debian-apt.sh
. "$here/debian-apt.sh"

if [[ ${2:-} != --no-update ]]; then
  mkdir -p "$cache/mingw"
  exec 8>"$cache/mingw/.apt.lock"
  flock 8
  debian_apt_sources >/dev/null
  # Any list that cannot be fetched counts, so an unreachable archive never
  # passes on lists kept from an earlier day.
  if ! apt-get "${debian_apt_opts[@]}" -q -o APT::Update::Error-Mode=any \
       -o Acquire::http::Timeout=20 -o Acquire::Retries=1 update >"$cache/apt-update.log" 2>&1; then
    echo "SKIP: Debian's archive is unreachable, shipped versions not compared ($(grep -m1 -E '^(E|W|Err):' "$cache/apt-update.log" || echo "apt-get update failed"))"
    exit 77
  fi
  exec 8>&-
fi

mapfile -t shipped < <(python3 - "$bom" <<'PY'
import json, sys
bom = json.load(open(sys.argv[1]))
for c in bom["components"]:
    p = {x["name"]: x["value"] for x in c.get("properties", [])}
    if "debian:version" in p:
        # winlibs.sh's words for a build that carries Debian's patches; any
        # other source (the upstream tarball alone) does not.
        patched = p.get("debian:patches") in ("Debian's patch series applied", "Debian's binary packages")
        # The source package: a ready binary package is named after its source here.
        print(c["name"], p["debian:package"], p["debian:version"], "yes" if patched else "no")
PY
)
((${#shipped[@]} > 0)) || { echo "FAIL: $bom names no Debian package"; exit 1; }

fails=0 behind=() unpatched=()
for line in "${shipped[@]}"; do
  read -r name pkg ver patched <<<"$line"
  cur=$(debian_source_version "$pkg")
  if [[ -z $cur ]]; then
    echo "FAIL: $name: $debian_release's lists have no source package $pkg"; fails=1; continue
  fi
  if [[ $patched != yes ]]; then
    # Not "ok" whatever the version: Debian's fixes live in its patches.
    echo "UNPATCHED: $name ships $pkg $ver built from the upstream tarball without Debian's patch series"
    unpatched+=("$name")
    continue
  fi
  if dpkg --compare-versions "$ver" ge "$cur"; then
    echo "ok: $name ships $pkg $ver (Debian $debian_release: $cur)"; continue
  fi
  # Older. Could a newer one have been built? Only from files the archive
  # hands out.
  newer=
  while read -r v; do
    dpkg --compare-versions "$v" gt "$ver" || break
    if debian_fetchable "$pkg" "$v"; then newer=$v; break; fi
  done < <(debian_source_versions "$pkg")
  if [[ -n $newer ]]; then
    echo "FAIL: $name ships $pkg $ver, Debian $debian_release has $newer (rebuild: cmake --preset windows)"; fails=1
  else
    echo "UNFETCHABLE: $name ships $pkg $ver; Debian $debian_release lists $cur, but the archive does not hand out its source files"
    behind+=("$name $ver < $cur")
  fi
done
((fails == 0)) || exit 1
# Neither is a pass: the bundle lacks fixes Debian has, but nothing here can
# build them until the archive hands out their source.
if ((${#unpatched[@]})); then
  list=$(printf '%s, ' "${unpatched[@]}")
  echo "SKIP: built without Debian's patch series (the archive did not hand out the Debian source): ${list%, }"
fi
if ((${#behind[@]})); then
  list=$(printf '%s; ' "${behind[@]}")
  echo "SKIP: behind Debian's lists, whose newer source the archive does not serve: ${list%; }"
fi
((${#unpatched[@]} + ${#behind[@]} == 0)) || exit 77
exit 0
