#!/usr/bin/env bash
# bundle_check.sh BUNDLE_DIR: the installed folder as a user receives it.
# - the files and folders the client looks for are there;
# - every .exe and .dll imports only Windows' own DLLs or DLLs of the folder
#   (and none is a 32-bit image);
# - libopenconnect.dll exports every entry point the client resolves.
set -euo pipefail
dir=$(realpath "$1")
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

for f in marlo.exe libopenconnect.dll oc_progress_bridge.dll vpnc-script-win-hostroute.js \
         vpnc-script-win.js vpnc-script-win-tunonly.js data/chnroutes-v4 assets/app.ico BUILDINFO.txt bom.cdx.json; do
  [[ -f $dir/$f ]] || fail "missing $f"
done
for d in native extras; do [[ -d $dir/$d ]] || fail "missing folder $d"; done
for lib in zlib libxml2 openssl openconnect curl; do
  grep -q "^$lib " "$dir/BUILDINFO.txt" || fail "BUILDINFO.txt does not name $lib"
done

system_dlls='^(kernel32|user32|gdi32|shell32|advapi32|ole32|oleaut32|comctl32|comdlg32|uxtheme|ws2_32|iphlpapi|crypt32|bcrypt|msvcrt|ntdll|shlwapi|version|winmm|dwmapi|imm32|secur32|rpcrt4|userenv|wtsapi32|setupapi|cfgmgr32|dnsapi|fwpuclnt)\.dll$'
mapfile -t images < <(cd "$dir" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) | sed 's|^\./||' | sort)
((${#images[@]} >= 7)) || fail "only ${#images[@]} images: ${images[*]}"
# Names a DLL of the folder answers to (Windows compares them ignoring case).
own=$(for i in "${images[@]}"; do basename "$i"; done | tr 'A-Z' 'a-z')
for img in "${images[@]}"; do
  dump=$(x86_64-w64-mingw32-objdump -p "$dir/$img")
  grep -q 'Magic.*020b' <<<"$dump" || fail "$img is not a PE32+ image"
  while read -r dll; do
    lower=$(tr 'A-Z' 'a-z' <<<"$dll")
    grep -Eq "$system_dlls" <<<"$lower" || grep -qxF "$lower" <<<"$own" || fail "$img imports $dll"
  done < <(sed -n 's/.*DLL Name: //p' <<<"$dump")
done

exports=$(x86_64-w64-mingw32-objdump -p "$dir/libopenconnect.dll" | awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^$/{t=0} t{print $NF}')
for fn in init_ssl vpninfo_new vpninfo_free set_protocol parse_url set_option_value obtain_cookie \
          make_cstp_connection setup_dtls get_dtls_cipher set_protect_socket_handler mainloop \
          setup_tun_device get_ip_info get_ifname setup_cmd_pipe set_loglevel \
          get_peer_cert_chain free_peer_cert_chain get_dnsname; do
  grep -qx "openconnect_$fn" <<<"$exports" || fail "libopenconnect.dll does not export openconnect_$fn"
done

# The bill of materials names every other file with its SHA-256, and each
# library's file with the upstream version and Debian revision.
python3 - "$dir" <<'PY2' || fail "bom.cdx.json does not describe the bundle"
import hashlib, json, os, sys
d = sys.argv[1]
bom = json.load(open(os.path.join(d, "bom.cdx.json")))
listed = {}
for f in bom["metadata"]["component"]["components"]:
    listed[f["name"]] = (f, None)
for c in bom["components"]:
    for f in c.get("components", []):
        listed[f["name"]] = (f, c)
ok = True
for root, _, names in os.walk(d):
    for n in names:
        rel = os.path.relpath(os.path.join(root, n), d).replace(os.sep, "/")
        if rel == "bom.cdx.json":
            continue
        if rel not in listed:
            print("not in bom.cdx.json:", rel); ok = False; continue
        f, lib = listed.pop(rel)
        digest = hashlib.sha256(open(os.path.join(d, rel), "rb").read()).hexdigest()
        if f["hashes"][0]["content"] != digest:
            print("SHA-256 differs:", rel); ok = False
        if lib is not None:
            props = {p["name"]: p["value"] for p in f.get("properties", [])}
            if not f.get("version") or "debian:revision" not in props or not lib.get("purl", "").startswith("pkg:deb/debian/"):
                print("no upstream version, Debian revision or package:", rel); ok = False
for rel in listed:
    print("in bom.cdx.json but not in the bundle:", rel); ok = False
# Linked into marlo.exe, so no file names them: each is a component of its own.
comps = {c["name"]: c for c in bom["components"]}
for lib in ("curl", "pugixml", "qrcodegen"):
    c = comps.get(lib)
    props = {p["name"]: p["value"] for p in (c or {}).get("properties", [])}
    if not c or not c.get("purl", "").startswith("pkg:deb/debian/%s@" % props.get("debian:package")) \
            or not props.get("debian:version") or "debian:revision" not in props:
        print("no component with its Debian package and version:", lib); ok = False
sys.exit(0 if ok else 1)
PY2

((fails == 0)) || exit 1
echo "ok: ${#images[@]} images, imports closed over the folder: ${images[*]}"
