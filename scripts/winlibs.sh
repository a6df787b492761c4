#!/usr/bin/env bash
# Builds the third-party libraries of the Windows target from Debian's source
# packages with the cross compiler. Sources and results are kept in a cache
# outside the tree; a library already built with the same recipe is not
# fetched or built again.
#   usage: winlibs.sh LIB   -> prints the install prefix (include/, lib/, bin/)
#   LIB: pugixml | qrcodegen | zlib | libxml2 | openssl | openconnect
# openconnect pulls in the three below it. Each prefix holds a BUILDINFO
# fragment (version, configure line) that the bundle collects.
# Uses a private apt state (deb-src entry, lists) so the machine's own apt
# configuration is left alone.
set -euo pipefail

lib=${1:?usage: winlibs.sh pugixml|qrcodegen|zlib|libxml2|openssl|openconnect}
here=$(cd "$(dirname "$0")" && pwd)
cache=${MARLO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marlo-deps}
export MARLO_DEPS_CACHE=$cache
prefix=$cache/mingw/$lib
host=x86_64-w64-mingw32
cc=${MINGW_CC:-$host-gcc-posix}
cxx=${MINGW_CXX:-$host-g++-posix}
ar=${MINGW_AR:-$host-ar}
jobs=${MARLO_DEPS_JOBS:-2}

# The recipe of each library; a change here rebuilds that library and,
# through its stamp, everything built on it. The DLLs take libgcc
# statically, so the bundle needs no compiler runtime DLL beside them.
dll_ldflags="-static-libgcc"
suite=""  # empty: the machine's own release
patched=0 # 1: Debian's patch series is applied over the upstream tarball
case $lib in
  pugixml)
    deps=() src=pugixml
    recipe="g++ -std=c++17 -O2 src/pugixml.cpp -> libpugixml.a" ;;
  qrcodegen)
    deps=() src=qr-code-generator
    recipe="g++ -std=c++17 -O2 cpp/qrcodegen.cpp -> libqrcodegencpp.a" ;;
  zlib)
    deps=() src=zlib
    recipe="gcc -O2 *.c -shared -> zlib1.dll + libz.dll.a; $dll_ldflags" ;;
  libxml2)
    deps=() src=libxml2
    xml_conf=(--disable-static --enable-shared --without-python --without-lzma --without-zlib
              --without-iconv --without-icu --without-http --without-ftp --without-catalog
              --without-debug --without-modules --without-docbook --without-legacy)
    recipe="configure ${xml_conf[*]}; LDFLAGS=$dll_ldflags" ;;
  openssl)
    deps=() src=openssl
    ssl_conf=(mingw64 shared no-tests no-engine no-dynamic-engine no-legacy no-ssl3
              no-comp no-idea no-mdc2 no-rc5 no-srp no-gost no-weak-ssl-ciphers
              no-cast no-bf no-camellia no-seed no-whirlpool no-md4 no-aria no-sm2 no-sm3 no-sm4
              no-ts no-ocsp no-cms no-ct no-srtp no-ec2m
              --cross-compile-prefix=$host-)
    # OpenSSL reads its configuration (which can load modules) from folders
    # compiled in; left at the cache path they would name a folder any user
    # may create on C:. The client's install folder is admin-only. Given to
    # make, as Configure would prefix a drive-letter path with the prefix.
    ssl_dirs=("OPENSSLDIR=C:/Program Files/NimbarClient/ssl"
              "ENGINESDIR=C:/Program Files/NimbarClient/ssl/engines"
              "MODULESDIR=C:/Program Files/NimbarClient/ssl/modules")
    recipe="Configure ${ssl_conf[*]}; make ${ssl_dirs[*]}; LDFLAGS=$dll_ldflags" ;;
  openconnect)
    # trixie's release (9.12): from 9.10 on, openconnect loads wintun.dll
    # through the interface of the Wintun a release ships (0.14).
    # Debian's patches go in too: its fixes since the release (the login
    # form's URL, the MinGW build, TLS 1.3 channel bindings).
    deps=(zlib libxml2 openssl) src=openconnect suite=trixie patched=1
    oc_conf=(--disable-static --enable-shared --without-gnutls --with-openssl --disable-nls
             --without-gssapi --without-libproxy --without-stoken --without-libpskc
             --without-libpcsclite --without-lz4 --with-builtin-json --without-java
             --with-vpnc-script=vpnc-script-win.js)
    recipe="$src/$suite + debian/patches; configure ${oc_conf[*]}; LDFLAGS=$dll_ldflags; wintun.h 0.14" ;;
  *) echo "winlibs.sh: unknown library $lib" >&2; exit 2 ;;
esac

# Builds of one library from several trees at once wait for each other.
mkdir -p "$cache/mingw"
exec 9>"$cache/mingw/.$lib.lock"
flock 9

depstamps=""
for d in "${deps[@]}"; do
  "$here/winlibs.sh" "$d" >/dev/null
  depstamps+="$d:$(cksum <"$cache/mingw/$d/.recipe" | cut -d' ' -f1) "
done
want="$recipe | $depstamps"
# A pugixml built before recipes were recorded is the same build.
if [[ $lib == pugixml && -f $prefix/lib/libpugixml.a && ! -f $prefix/.recipe ]]; then
  echo "$want" >"$prefix/.recipe"
fi
if [[ -f $prefix/.recipe && "$(cat "$prefix/.recipe")" == "$want" ]]; then
  echo "$prefix"; exit 0
fi

# Sources only, from the archive of the machine's own binary packages; a
# library that needs a newer release names its suite, which gets an apt state
# of its own so the other libraries never see that suite's versions.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
suite=${suite:-$codename}
if [[ $suite == "$codename" ]]; then aptdir=$cache/apt; else aptdir=$cache/apt-$suite; fi
mkdir -p "$aptdir/lists/partial" "$cache/src"
partsdir=$aptdir/parts
sources=$partsdir/src.sources
mkdir -p "$partsdir"
if [[ ! -f $sources ]]; then
  cat >"$sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi
# deb822 .sources files are read from SourceParts only.
apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$partsdir"
          -o "Dir::State::Lists=$aptdir/lists" -o "Dir::Cache=$aptdir"
          -o "Debug::NoLocking=1")
if ! compgen -G "$aptdir/lists/*Sources*" >/dev/null; then
  apt-get "${apt_opts[@]}" -q update >&2
fi

work=$cache/src/$lib
rm -rf "$work" && mkdir -p "$work"
only=(--tar-only)
[[ $patched == 1 ]] && only=()
fetch() { (cd "$work" && apt-get "${apt_opts[@]}" source --download-only "${only[@]}" "$src/$suite" >&2); }
# Lists kept from an earlier build may name a version a point release has
# since replaced in the archive.
if ! fetch; then
  apt-get "${apt_opts[@]}" -q update >&2
  fetch
fi
tarball=$(ls "$work"/"$src"_*.orig.tar.* | head -n1)
tar -xf "$tarball" -C "$work"
srcdir=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)
version=$(basename "$tarball" | sed -E "s/^${src}_//; s/\.orig\.tar\..*$//")
source_name=$(basename "$tarball")
if [[ $patched == 1 ]]; then
  debian=$(ls "$work"/"$src"_*.debian.tar.* | head -n1)
  mkdir -p "$work/debian-tar" && tar -xf "$debian" -C "$work/debian-tar"
  patches=$work/debian-tar/debian/patches
  if [[ -f $patches/series ]]; then
    while read -r p _; do
      [[ -z $p || $p == \#* ]] && continue
      patch -d "$srcdir" -p1 --batch --quiet <"$patches/$p" >&2 \
        || { echo "winlibs.sh: Debian patch $p does not apply" >&2; exit 1; }
    done <"$patches/series"
  fi
  version=$(basename "$debian" | sed -E "s/^${src}_//; s/\.debian\.tar\..*$//")
  source_name+=" + $(basename "$debian")"
fi

rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/bin"
# pkg-config sees only the cache's own prefixes, never the build machine's.
pcpath=""
for d in "${deps[@]}"; do pcpath+="$cache/mingw/$d/lib/pkgconfig:"; done
export PKG_CONFIG_LIBDIR=${pcpath%:} PKG_CONFIG_PATH=

start=$SECONDS
case $lib in
  pugixml)
    "$cxx" -std=c++17 -O2 -c "$srcdir/src/pugixml.cpp" -o "$work/pugixml.o"
    "$ar" rcs "$prefix/lib/libpugixml.a" "$work/pugixml.o"
    cp "$srcdir/src/pugixml.hpp" "$srcdir/src/pugiconfig.hpp" "$prefix/include/"
    ;;
  qrcodegen)
    "$cxx" -std=c++17 -O2 -c "$srcdir/cpp/qrcodegen.cpp" -o "$work/qrcodegen.o"
    "$ar" rcs "$prefix/lib/libqrcodegencpp.a" "$work/qrcodegen.o"
    cp "$srcdir/cpp/qrcodegen.hpp" "$prefix/include/"
    ;;
  zlib)
    # The Debian tarball has no win32/ makefiles and zlib's configure refuses
    # mingw, so the library is compiled directly.
    objs=()
    for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
             inflate inftrees trees uncompr zutil; do
      "$cc" -O2 -c "$srcdir/$f.c" -o "$work/$f.o"; objs+=("$work/$f.o")
    done
    # shellcheck disable=SC2086
    "$cc" -shared -o "$prefix/bin/zlib1.dll" "${objs[@]}" $dll_ldflags \
      -Wl,--out-implib,"$prefix/lib/libz.dll.a"
    cp "$srcdir/zlib.h" "$srcdir/zconf.h" "$prefix/include/"
    mkdir -p "$prefix/lib/pkgconfig"
    cat >"$prefix/lib/pkgconfig/zlib.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: zlib
Description: zlib compression library
Version: ${version%%.dfsg*}
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
PC
    conf="compiled directly: gcc -O2, -shared $dll_ldflags"
    ;;
  libxml2)
    (cd "$srcdir" && ./configure --host=$host --prefix="$prefix" CC="$cc" CFLAGS="-O2" \
        LDFLAGS="$dll_ldflags" "${xml_conf[@]}" >"$work/configure.log" 2>&1) \
      || { tail -30 "$work/configure.log" >&2; exit 1; }
    make -C "$srcdir" -j"$jobs" libxml2.la >"$work/build.log" 2>&1 \
      || { tail -30 "$work/build.log" >&2; exit 1; }
    make -C "$srcdir" install-libLTLIBRARIES install-pkgconfigDATA >>"$work/build.log" 2>&1
    make -C "$srcdir/include" install >>"$work/build.log" 2>&1
    conf="configure --host=$host ${xml_conf[*]}"
    ;;
  openssl)
    (cd "$srcdir" && ./Configure "${ssl_conf[@]}" --prefix="$prefix" --libdir=lib \
        LDFLAGS="$dll_ldflags" >"$work/configure.log" 2>&1) \
      || { tail -30 "$work/configure.log" >&2; exit 1; }
    make -C "$srcdir" -j"$jobs" "${ssl_dirs[@]}" build_libs >"$work/build.log" 2>&1 \
      || { tail -30 "$work/build.log" >&2; exit 1; }
    make -C "$srcdir" "${ssl_dirs[@]}" install_dev >>"$work/build.log" 2>&1
    conf="Configure ${ssl_conf[*]}; make ${ssl_dirs[*]}"
    ;;
  openconnect)
    # openconnect includes the Wintun SDK's header, which its release tarball
    # does not carry. These are the declarations of the Wintun 0.14 interface
    # it loads from wintun.dll at run time (no pools; a logger that gets a
    # timestamp; function types, which openconnect points to), written here
    # from the interface.
    cat >"$srcdir/wintun.h" <<'H'
#pragma once
#include <windows.h>
#include <ifdef.h>

#define WINTUN_MIN_RING_CAPACITY 0x20000
#define WINTUN_MAX_RING_CAPACITY 0x4000000
#define WINTUN_MAX_IP_PACKET_SIZE 0xFFFF

typedef struct wintun_adapter *WINTUN_ADAPTER_HANDLE;
typedef struct wintun_session *WINTUN_SESSION_HANDLE;
typedef enum { WINTUN_LOG_INFO, WINTUN_LOG_WARN, WINTUN_LOG_ERR } WINTUN_LOGGER_LEVEL;
typedef void(CALLBACK *WINTUN_LOGGER_CALLBACK)(WINTUN_LOGGER_LEVEL Level, DWORD64 Timestamp, const WCHAR *Message);

typedef WINTUN_ADAPTER_HANDLE(WINAPI WINTUN_CREATE_ADAPTER_FUNC)(const WCHAR *Name, const WCHAR *TunnelType,
                                                                 const GUID *RequestedGUID);
typedef WINTUN_ADAPTER_HANDLE(WINAPI WINTUN_OPEN_ADAPTER_FUNC)(const WCHAR *Name);
typedef void(WINAPI WINTUN_CLOSE_ADAPTER_FUNC)(WINTUN_ADAPTER_HANDLE Adapter);
typedef BOOL(WINAPI WINTUN_DELETE_DRIVER_FUNC)(void);
typedef void(WINAPI WINTUN_GET_ADAPTER_LUID_FUNC)(WINTUN_ADAPTER_HANDLE Adapter, NET_LUID *Luid);
typedef DWORD(WINAPI WINTUN_GET_RUNNING_DRIVER_VERSION_FUNC)(void);
typedef void(WINAPI WINTUN_SET_LOGGER_FUNC)(WINTUN_LOGGER_CALLBACK NewLogger);
typedef WINTUN_SESSION_HANDLE(WINAPI WINTUN_START_SESSION_FUNC)(WINTUN_ADAPTER_HANDLE Adapter, DWORD Capacity);
typedef void(WINAPI WINTUN_END_SESSION_FUNC)(WINTUN_SESSION_HANDLE Session);
typedef HANDLE(WINAPI WINTUN_GET_READ_WAIT_EVENT_FUNC)(WINTUN_SESSION_HANDLE Session);
typedef BYTE *(WINAPI WINTUN_RECEIVE_PACKET_FUNC)(WINTUN_SESSION_HANDLE Session, DWORD *PacketSize);
typedef void(WINAPI WINTUN_RELEASE_RECEIVE_PACKET_FUNC)(WINTUN_SESSION_HANDLE Session, const BYTE *Packet);
typedef BYTE *(WINAPI WINTUN_ALLOCATE_SEND_PACKET_FUNC)(WINTUN_SESSION_HANDLE Session, DWORD PacketSize);
typedef void(WINAPI WINTUN_SEND_PACKET_FUNC)(WINTUN_SESSION_HANDLE Session, const BYTE *Packet);
H
    (cd "$srcdir" && ./configure --host=$host --prefix="$prefix" CC="$cc" CFLAGS="-O2" \
        LDFLAGS="$dll_ldflags" "${oc_conf[@]}" >"$work/configure.log" 2>&1) \
      || { tail -30 "$work/configure.log" >&2; exit 1; }
    make -C "$srcdir" -j"$jobs" libopenconnect.la >"$work/build.log" 2>&1 \
      || { tail -30 "$work/build.log" >&2; exit 1; }
    make -C "$srcdir" install-libLTLIBRARIES install-includeHEADERS >>"$work/build.log" 2>&1
    conf="configure --host=$host ${oc_conf[*]}"
    ;;
esac
# DLLs the bundle ships: all in bin/ (libtool and OpenSSL both put them there).
if [[ $lib != pugixml && $lib != qrcodegen ]]; then  # static ones are part of marlo.exe
  printf '%-12s %s (Debian source %s)\n%-12s %s\n%-12s %s\n' \
    "$lib" "$version" "$source_name" "" "$conf" "" "LDFLAGS=$dll_ldflags" \
    >"$prefix/BUILDINFO"
fi
echo "$want" >"$prefix/.recipe"
echo "winlibs.sh: built $lib $version in $((SECONDS - start)) s" >&2
echo "$prefix"
