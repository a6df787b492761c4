#!/usr/bin/env bash
# Packs the Windows bundle into the release's installer and writes the
# manifest the client's updater reads beside it.
#   make-installer.sh BUNDLE_DIR OUT_DIR VERSION ORIGIN_BASE [SIGNING_KEY]
# OUT_DIR gets NimbarClient-win7-VERSION-setup.exe and manifest.json (and
# manifest.json.sig when a signing key is given). The manifest's originUrl
# is ORIGIN_BASE/TAG/FILE with the tag win7-vVERSION.
# MARLO_NSIS_COMPRESSOR (e.g. zlib) replaces the release's solid LZMA, for
# tests that only need an installer that behaves like the release's.
set -euo pipefail
bundle=$(realpath "$1") out=$2 version=$3 origin=$4 key=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
[[ -f $bundle/marlo.exe ]] || { echo "make-installer: $bundle has no marlo.exe (build the bundle target)" >&2; exit 1; }
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "make-installer: version must be x.y.z, got $version" >&2; exit 1; }
mkdir -p "$out"
out=$(realpath "$out")
tag=win7-v$version
file=NimbarClient-win7-$version-setup.exe

# The uninstaller removes exactly the bundle's files and folders (deepest
# first); NSIS wants backslashes.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  (cd "$bundle" && find . -type f | sort) | sed 's|^\./||; s|/|\\|g; s|.*|Delete "$INSTDIR\\&"|'
  (cd "$bundle" && find . -mindepth 1 -type d | sort -r) | sed 's|^\./||; s|/|\\|g; s|.*|RMDir "$INSTDIR\\&"|'
} >"$work/files.nsh"

# What the uninstaller removes of the client's own traces, by the names the
# client's sources use.
src=$here/../src
cstr() { sed -n "s/.*$1\[\] = \"\(.*\)\";.*/\1/p" "$2" | head -n1 | sed 's/\\\\/\\/g'; }
run_value=$(cstr kRunValueName "$src/ui/settings_form.h")
machine_dir=$(cstr kMachineDir "$src/native/platform.h")
runtime_dir=$(cstr kAsciiRuntimeDir "$src/native/platform.h")
[[ -n $run_value && $machine_dir == C:* && $runtime_dir == "$machine_dir\\"* ]] \
  || { echo "make-installer: cannot read the client's names ($run_value, $machine_dir, $runtime_dir)" >&2; exit 1; }

rm -f "$out/$file" "$out/manifest.json" "$out/manifest.json.sig"
compressor=()
[[ -n ${MARLO_NSIS_COMPRESSOR:-} ]] && compressor=("-DCOMPRESSOR=$MARLO_NSIS_COMPRESSOR")
makensis -V2 -NOCD "${compressor[@]}" "-DBUNDLE=$bundle" "-DOUTFILE=$out/$file" "-DVERSION=$version" \
  "-DFILELIST=$work/files.nsh" "-DRUNVALUE=$run_value" "-DMACHINEDIR=$machine_dir" "-DRUNTIMEDIR=$runtime_dir" \
  "$here/../packaging/installer.nsi" >"$work/makensis.log" 2>&1 \
  || { cat "$work/makensis.log" >&2; exit 1; }

size=$(stat -c %s "$out/$file")
sha=$(sha256sum "$out/$file" | cut -d' ' -f1)
python3 - "$out/manifest.json" "$file" "$sha" "$version" "$size" "$origin/$tag/$file" "$tag" <<'PY'
import json, sys
path, name, sha, version, size, url, tag = sys.argv[1:]
manifest = {"deskapp": {"filename": name, "sha256": sha, "version": version,
                        "size": int(size), "originUrl": url},
            "tag": tag, "version": version}
with open(path, "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
PY
if [[ -n $key ]]; then
  bash "$here/sign-manifest.sh" sign "$key" "$out/manifest.json" >/dev/null
fi
echo "$out/$file"
