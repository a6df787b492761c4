#!/usr/bin/env python3
"""Writes the bundle's bill of materials (CycloneDX 1.5 JSON).

    bundle-bom.py BUNDLE_DIR DEPS_CACHE VERSION OUT

Every file of BUNDLE_DIR is named with its SHA-256 under the component it
comes from: the client itself (VERSION), or a Debian package whose PACKAGE
record scripts/winlibs.sh left in DEPS_CACHE/mingw/<lib>. A library file is
matched by its content, so a renamed DLL (libopenconnect-5.dll ships as
libopenconnect.dll) is still found. Libraries linked into marlo.exe
(curl, pugixml, qrcodegen) have no file of their own: they are listed as
its dependencies, with their Debian package and version all the same. A
file that matches nothing fails the run: the list must be complete.
"""
import hashlib
import json
import os
import sys
import uuid
from urllib.parse import quote

LIBS = ["zlib", "libxml2", "openssl", "openconnect", "curl", "pugixml", "qrcodegen"]
STATIC = {"curl", "pugixml", "qrcodegen"}  # part of marlo.exe
RELEASE_NUMBER = {"bookworm": "12", "trixie": "13", "forky": "14"}


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def read_package(path):
    rec = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            rec[key] = value
    return rec


def purl(rec):
    arch = "all" if rec["debian_kind"] == "binary" else "source"
    distro = "debian-" + RELEASE_NUMBER.get(rec["debian_release"], rec["debian_release"])
    return "pkg:deb/debian/%s@%s?arch=%s&distro=%s" % (
        rec["debian_package"], quote(rec["debian_version"], safe=""), arch, distro)


def props(rec):
    p = [
        {"name": "debian:package", "value": rec["debian_package"]},
        {"name": "debian:kind", "value": rec["debian_kind"]},
        {"name": "debian:version", "value": rec["debian_version"]},
        {"name": "debian:revision", "value": rec["debian_revision"]},
        {"name": "debian:release", "value": rec["debian_release"]},
        {"name": "upstream:version", "value": rec["upstream_version"]},
        {"name": "debian:source-files", "value": rec["source"]},
        {"name": "debian:patches", "value": rec.get("debian_patches", "")},
    ]
    # Built from an older version because the archive did not serve the
    # newest listed one's files: the list says which fixes are missing.
    newest = rec.get("debian_newest", rec["debian_version"])
    if newest != rec["debian_version"]:
        p.append({"name": "debian:newest-listed", "value": newest})
    return p


def main():
    bundle, cache, version, out = sys.argv[1:5]
    files = {}
    for root, _, names in os.walk(bundle):
        for n in names:
            full = os.path.join(root, n)
            rel = os.path.relpath(full, bundle).replace(os.sep, "/")
            if os.path.abspath(full) != os.path.abspath(out):
                files[rel] = sha256(full)

    libs, by_hash = [], {}
    for lib in LIBS:
        rec = read_package(os.path.join(cache, "mingw", lib, "PACKAGE"))
        libs.append((lib, rec))
        for f in rec["files"].split():
            by_hash[sha256(os.path.join(cache, "mingw", lib, f))] = lib

    def file_component(rel, digest, ver, extra):
        return {"type": "file", "bom-ref": "file:" + rel, "name": rel, "version": ver,
                "hashes": [{"alg": "SHA-256", "content": digest}], "properties": extra}

    own = []
    lib_files = {lib: [] for lib in LIBS}
    recs = dict(libs)
    for rel in sorted(files):
        lib = by_hash.get(files[rel])
        if lib:
            rec = recs[lib]
            lib_files[lib].append(file_component(rel, files[rel], rec["upstream_version"], [
                {"name": "debian:version", "value": rec["debian_version"]},
                {"name": "debian:revision", "value": rec["debian_revision"]}]))
        elif rel.lower().endswith((".dll", ".exe")) and not rel.lower() in ("marlo.exe", "oc_progress_bridge.dll"):
            sys.exit("bundle-bom: %s matches no library built by winlibs.sh" % rel)
        else:
            own.append(file_component(rel, files[rel], version, []))

    components = []
    for lib, rec in libs:
        if lib not in STATIC and not lib_files[lib]:
            sys.exit("bundle-bom: no file of %s is in the bundle" % lib)
        c = {"type": "library", "bom-ref": "lib:" + lib, "name": lib, "version": rec["debian_version"],
             "purl": purl(rec), "properties": props(rec)}
        if lib in STATIC:
            c["description"] = "linked into marlo.exe"
        else:
            c["components"] = lib_files[lib]
        components.append(c)

    app_ref = "app:marlo"
    bom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": "urn:uuid:" + str(uuid.uuid4()),
        "version": 1,
        "metadata": {
            "component": {"type": "application", "bom-ref": app_ref, "name": "NIMBAR Client",
                          "version": version, "components": own},
            "tools": {"components": [{"type": "application", "name": "scripts/bundle-bom.py"}]},
        },
        "components": components,
        "dependencies": [
            {"ref": app_ref, "dependsOn": ["lib:" + lib for lib in LIBS]},
            {"ref": "lib:openconnect", "dependsOn": ["lib:zlib", "lib:libxml2", "lib:openssl"]},
        ],
    }
    with open(out, "w") as f:
        json.dump(bom, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
