#!/usr/bin/env bash
# Builds the third-party libraries of the Windows target from Debian's source
# packages with the cross compiler. Sources and results are kept in a cache
# outside the tree; a library already built is not fetched again.
#   usage: winlibs.sh pugixml|qrcodegen   -> prints the install prefix (include/, lib/)
# Uses a private apt state (deb-src entry, lists) so the machine's own apt
# configuration is left alone.
set -euo pipefail

lib=${1:?usage: winlibs.sh pugixml|qrcodegen}
cache=${MARLO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marlo-deps}
prefix=$cache/mingw/$lib
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
ar=${MINGW_AR:-x86_64-w64-mingw32-ar}

# The library's Debian source package.
case $lib in
  pugixml) srcpkg=pugixml; check=$prefix/lib/libpugixml.a ;;
  qrcodegen) srcpkg=qr-code-generator; check=$prefix/lib/libqrcodegencpp.a ;;
  *) echo "winlibs.sh: unknown library $lib" >&2; exit 2 ;;
esac
if [[ -f $check ]]; then echo "$prefix"; exit 0; fi

mkdir -p "$cache/apt/lists/partial" "$cache/src"
# Same archive and suite as the machine's binary packages, sources only.
partsdir=$cache/apt/parts
sources=$partsdir/src.sources
mkdir -p "$partsdir"
if [[ ! -f $sources ]]; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  cat >"$sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi
# deb822 .sources files are read from SourceParts only.
apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$partsdir"
          -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt"
          -o "Debug::NoLocking=1")
if ! compgen -G "$cache/apt/lists/*Sources*" >/dev/null; then
  apt-get "${apt_opts[@]}" -q update >&2
fi

work=$cache/src/$lib
rm -rf "$work" && mkdir -p "$work"
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only --tar-only "$srcpkg" >&2)
tarball=$(ls "$work"/"$srcpkg"_*.orig.tar.* | head -n1)
tar -xf "$tarball" -C "$work"
srcdir=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)

case $lib in
  pugixml)
    mkdir -p "$prefix/include" "$prefix/lib"
    "$cxx" -std=c++17 -O2 -c "$srcdir/src/pugixml.cpp" -o "$work/pugixml.o"
    rm -f "$prefix/lib/libpugixml.a"
    "$ar" rcs "$prefix/lib/libpugixml.a" "$work/pugixml.o"
    cp "$srcdir/src/pugixml.hpp" "$srcdir/src/pugiconfig.hpp" "$prefix/include/"
    ;;
  qrcodegen)
    mkdir -p "$prefix/include" "$prefix/lib"
    "$cxx" -std=c++17 -O2 -c "$srcdir/cpp/qrcodegen.cpp" -o "$work/qrcodegen.o"
    rm -f "$prefix/lib/libqrcodegencpp.a"
    "$ar" rcs "$prefix/lib/libqrcodegencpp.a" "$work/qrcodegen.o"
    cp "$srcdir/cpp/qrcodegen.hpp" "$prefix/include/"
    ;;
esac
echo "$prefix"
