#!/usr/bin/env bash
# bundle_versions.sh BUNDLE_DIR: no library of the bundle is older than the
# version Debian ships today with its security fixes (scripts/bundle-versions.sh,
# after refreshing the deps cache's apt lists; skipped, exit 77, when the
# archive cannot be reached, or when the only newer version is listed
# without files to fetch). Also the check itself: a bill of materials with
# an older OpenSSL, libxml2 or libcurl (linked into marlo.exe) in it must
# fail and name it, and a library built from the upstream tarball alone is
# never "ok", however new its version.
set -euo pipefail
bom=$(realpath "$1")/bom.cdx.json
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../scripts/bundle-versions.sh
[[ -f $bom ]] || { echo "FAIL: no $bom (build the bundle target)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Refreshes the lists; its verdict is given at the end.
rc=0
out=$(bash "$check" "$bom") || rc=$?
echo "$out"
grep -q "^SKIP: Debian's archive is unreachable" <<<"$out" && exit 77

# Each case: library, the version put into a copy of the list, whether the
# check must report it (against the lists just fetched); "unpatched" also
# marks it as built from the upstream tarball alone. Every other library
# of the copy is marked as carrying Debian's patches, whatever the real
# bundle says, so that each case is judged alone.
cases=("openssl 3.0.2-0ubuntu1 old" "libxml2 2.9.14+dfsg-1.3~deb12u1 old" "curl 8.14.1-2+deb13u1 old"
       "openconnect 99.0-1 ok" "libxml2 99.0-1 unpatched")
for c in "${cases[@]}"; do
  read -r lib ver want <<<"$c"
  python3 - "$bom" "$work/bom.json" "$lib" "$ver" "$want" <<'PY'
import json, sys
src, dst, lib, ver, want = sys.argv[1:]
bom = json.load(open(src))
for c in bom["components"]:
    props = c.get("properties", [])
    if not any(p["name"] == "debian:version" for p in props):
        continue
    for p in props:
        if p["name"] == "debian:version" and c["name"] == lib:
            p["value"] = ver
        if p["name"] == "debian:patches":
            p["value"] = "Debian's patch series applied"
    if c["name"] == lib and want == "unpatched":
        for p in props:
            if p["name"] == "debian:patches":
                p["value"] = "upstream tarball only: the archive did not hand out the Debian source"
json.dump(bom, open(dst, "w"))
PY
  crc=0
  cout=$(bash "$check" "$work/bom.json" --no-update) || crc=$?
  if [[ $want == old ]]; then
    ((crc == 1)) && grep -q "^FAIL: $lib ships .* $ver, Debian" <<<"$cout" \
      || { echo "FAIL: $lib at $ver was not reported as older (exit $crc):"; echo "$cout"; exit 1; }
  elif [[ $want == unpatched ]]; then
    ((crc != 0)) && grep -q "^UNPATCHED: $lib ships .* $ver built from the upstream tarball" <<<"$cout" \
      && grep -q "^SKIP: built without Debian's patch series .*$lib" <<<"$cout" && ! grep -q "^ok: $lib " <<<"$cout" \
      || { echo "FAIL: $lib from the upstream tarball was not reported as unpatched (exit $crc):"; echo "$cout"; exit 1; }
  else
    grep -q "^ok: $lib ships .* $ver " <<<"$cout" || { echo "FAIL: $lib at $ver reported:"; echo "$cout"; exit 1; }
  fi
done
echo "ok: an older library in the list is reported, and so is one without Debian's patches"

((rc == 1)) && { echo "FAIL: the bundle ships a library older than Debian's"; exit 1; }
exit $rc
