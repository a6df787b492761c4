#!/usr/bin/env bash
# Builds the third-party libraries of the Windows target from Debian's
# packages of one release (scripts/debian-apt.sh: a private apt state with
# its -updates and -security suites) with the cross compiler: source
# packages with their patch series (dpkg-source -x), or a ready mingw
# package where Debian has one. Sources and results are kept in a cache
# outside the tree; a library already built from the same Debian version
# with the same recipe is not fetched or built again.
#   usage: winlibs.sh LIB   -> prints the install prefix (include/, lib/, bin/)
#   LIB: pugixml | qrcodegen | curl | zlib | libxml2 | openssl | openconnect
# openconnect pulls in the three below it. Each prefix holds a BUILDINFO
# fragment (version, configure line) that the bundle collects and a PACKAGE
# record (Debian package, versions, files) for the bill of materials.
set -euo pipefail

lib=${1:?usage: winlibs.sh pugixml|qrcodegen|curl|zlib|libxml2|openssl|openconnect}
here=$(cd "$(dirname "$0")" && pwd)
cache=${MARLO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marlo-deps}
export MARLO_DEPS_CACHE=$cache
prefix=$cache/mingw/$lib
host=x86_64-w64-mingw32
cc=${MINGW_CC:-$host-gcc-posix}
cxx=${MINGW_CXX:-$host-g++-posix}
ar=${MINGW_AR:-$host-ar}
jobs=${MARLO_DEPS_JOBS:-2}

# The recipe of each library; a change here, or a new Debian version of its
# package, rebuilds that library and, through its stamp, everything built on
# it. The DLLs take libgcc statically, so the bundle needs no compiler
# runtime DLL beside them.
dll_ldflags="-static-libgcc"
kind=source  # source: Debian's source package with its patch series; binary: a ready mingw package
case $lib in
  pugixml)
    deps=() src=pugixml
    recipe="g++ -std=c++17 -O2 src/pugixml.cpp -> libpugixml.a" ;;
  qrcodegen)
    deps=() src=qr-code-generator
    recipe="g++ -std=c++17 -O2 cpp/qrcodegen.cpp -> libqrcodegencpp.a" ;;
  curl)
    # The HTTP engine, linked into marlo.exe: HTTP and HTTPS only, TLS by
    # Schannel (Windows' own, with the system's certificate store), no CA
    # file, no compression or name libraries. Windows 7 is the oldest target.
    deps=() src=curl
    curl_conf=(--disable-shared --enable-static --with-schannel --without-openssl
               --without-ca-bundle --without-ca-path --without-ca-fallback
               --without-zlib --without-brotli --without-zstd --without-libidn2 --without-libpsl
               --without-libssh2 --without-libssh --without-nghttp2 --without-nghttp3 --without-ngtcp2
               --without-librtmp --without-libgsasl --without-winidn
               --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict
               --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp
               --disable-gopher --disable-mqtt --disable-ipfs --disable-websockets
               --disable-cookies --disable-alt-svc --disable-hsts --disable-doh --disable-netrc
               --disable-mime --disable-form-api --disable-headers-api --disable-unix-sockets
               --disable-ntlm --disable-kerberos-auth --disable-negotiate-auth --disable-aws
               --disable-digest-auth --disable-manual --disable-docs --disable-libcurl-option
               --disable-progress-meter --disable-verbose)
    curl_cflags="-Os -ffunction-sections -fdata-sections -D_WIN32_WINNT=0x0601"
    recipe="configure ${curl_conf[*]}; CFLAGS=$curl_cflags; lib/ only -> libcurl.a" ;;
  zlib)
    # Debian's own mingw build, shipped as it is: the DLL (msvcrt flavour,
    # the one Windows 7 has) rather than libz.a linked into libopenconnect,
    # so the file a user gets is the one Debian built and a zlib fix
    # replaces one file.
    deps=() src=libz-mingw-w64 kind=binary
    recipe="$src + $src-dev: x86_64-w64-mingw32 zlib1.dll, libz.dll.a" ;;
  libxml2)
    deps=() src=libxml2
    xml_conf=(--disable-static --enable-shared --without-python --without-lzma --without-zlib
              --without-iconv --without-icu --without-http --without-ftp --without-catalog
              --without-debug --without-modules --without-docbook --without-legacy)
    recipe="autoreconf -fi; configure ${xml_conf[*]}; LDFLAGS=$dll_ldflags" ;;
  openssl)
    deps=() src=openssl
    ssl_conf=(mingw64 shared no-tests no-engine no-dynamic-engine no-legacy no-ssl3
              no-comp no-idea no-mdc2 no-rc5 no-srp no-gost no-weak-ssl-ciphers
              no-cast no-bf no-camellia no-seed no-whirlpool no-md4 no-aria no-sm2 no-sm3 no-sm4
              no-ts no-ocsp no-cms no-ct no-srtp no-ec2m no-quic no-apps no-docs
              --cross-compile-prefix=$host-)
    # OpenSSL reads its configuration (which can load modules) from folders
    # compiled in; left at the cache path they would name a folder any user
    # may create on C:. The client's install folder is admin-only. Given to
    # make, as Configure would prefix a drive-letter path with the prefix.
    ssl_dirs=("OPENSSLDIR=C:/Program Files/NimbarClient/ssl"
              "ENGINESDIR=C:/Program Files/NimbarClient/ssl/engines"
              "MODULESDIR=C:/Program Files/NimbarClient/ssl/modules")
    recipe="Configure ${ssl_conf[*]}; make ${ssl_dirs[*]} DLLs only; LDFLAGS=$dll_ldflags" ;;
  openconnect)
    # 9.10 and later load wintun.dll through the interface of the Wintun a
    # release ships (0.14).
    deps=(zlib libxml2 openssl) src=openconnect
    oc_conf=(--disable-static --enable-shared --without-gnutls --with-openssl --disable-nls
             --without-gssapi --without-libproxy --without-stoken --without-libpskc
             --without-libpcsclite --without-lz4 --with-builtin-json --without-java
             --with-vpnc-script=vpnc-script-win.js)
    recipe="configure ${oc_conf[*]}; LDFLAGS=$dll_ldflags; wintun.h 0.14" ;;
  *) echo "winlibs.sh: unknown library $lib" >&2; exit 2 ;;
esac

# Builds of one library from several trees at once wait for each other.
mkdir -p "$cache/mingw"
exec 9>"$cache/mingw/.$lib.lock"
flock 9

# shellcheck source=scripts/debian-apt.sh
. "$here/debian-apt.sh"
(
  flock 8
  debian_apt_ready
) 8>"$cache/mingw/.apt.lock"
if [[ $kind == binary ]]; then
  newest=$(debian_binary_version "$src")
else
  newest=$(debian_source_version "$src")
fi
[[ -n $newest ]] || { echo "winlibs.sh: $debian_release has no $src" >&2; exit 1; }

depstamps=""
for d in "${deps[@]}"; do
  "$here/winlibs.sh" "$d" >/dev/null
  depstamps+="$d:$(cksum <"$cache/mingw/$d/.recipe" | cut -d' ' -f1) "
done
want="$src $newest ($debian_release) | $recipe | $depstamps"
if [[ -f $prefix/.recipe && "$(cat "$prefix/.recipe")" == "$want" ]]; then
  # Built from an older version when the newest one's files could not be
  # fetched: kept until they can (a small probe of its .dsc).
  built=$(sed -n 's/^debian_version=//p' "$prefix/PACKAGE" 2>/dev/null)
  if [[ $built == "$newest" || $kind == binary ]] || ! debian_fetchable "$src" "$newest"; then
    echo "$prefix"; exit 0
  fi
fi

work=$cache/src/$lib
rm -rf "$work" && mkdir -p "$work"
# apt checks what it fetches against the archive's signed lists. It must not
# read the list of versions the loop below feeds it.
get() { (cd "$work" && apt-get "${debian_apt_opts[@]}" "$@" </dev/null >&2); }
patches="Debian's binary packages"
if [[ $kind == binary ]]; then
  version=$newest
  get download "$src=$version" "$src-dev=$version"
  for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
  source_name=$(cd "$work" && ls ./*.deb | sed 's|^\./||' | paste -sd' ' | sed 's/ / + /g')
else
  # The newest version the archive serves: the lists may name a security
  # release whose files the archive (or its proxy) does not hand out yet.
  version=
  while read -r v; do
    if get source --download-only "$src=$v"; then version=$v; break; fi
    echo "winlibs.sh: $src $v is listed but cannot be fetched; trying the next older version" >&2
    rm -f "$work"/*
  done < <(debian_source_versions "$src")
  patches="Debian's patch series applied"
  if [[ -n $version ]]; then
    dsc=$(ls "$work"/*.dsc)
    # dpkg-source applies Debian's patch series; the files were already
    # checked against the archive's lists, which are signed.
    (cd "$work" && dpkg-source -q -x "$dsc" "$work/tree" >&2)
    source_name=$(basename "$dsc")
  else
    # Seen for small packages: the archive hands out the upstream tarball of
    # the newest version but not its .dsc or Debian tarball. Built from the
    # tarball alone, and the bill of materials says so (debian_patches):
    # the freshness check (bundle-versions.sh) reports it as unpatched
    # rather than current, whatever its version.
    echo "winlibs.sh: no .dsc of $src can be fetched; building $newest's upstream tarball without Debian's patches" >&2
    get source --download-only --tar-only "$src=$newest"
    version=$newest
    tarball=$(ls "$work"/"$src"_*.orig.tar.*)
    mkdir -p "$work/tree"
    tar -xf "$tarball" -C "$work/tree" --strip-components=1
    source_name=$(basename "$tarball")
    patches="upstream tarball only: the archive did not hand out the Debian source"
  fi
  srcdir=$work/tree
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
  curl)
    (cd "$srcdir" && autoreconf -fi >"$work/autoreconf.log" 2>&1) \
      || { tail -30 "$work/autoreconf.log" >&2; exit 1; }
    (cd "$srcdir" && ./configure --host=$host --prefix="$prefix" CC="$cc" CFLAGS="$curl_cflags" \
        "${curl_conf[@]}" >"$work/configure.log" 2>&1) \
      || { tail -30 "$work/configure.log" >&2; exit 1; }
    make -C "$srcdir/lib" -j"$jobs" libcurl.la >"$work/build.log" 2>&1 \
      || { tail -30 "$work/build.log" >&2; exit 1; }
    make -C "$srcdir/lib" install-libLTLIBRARIES >>"$work/build.log" 2>&1
    make -C "$srcdir/include" install >>"$work/build.log" 2>&1
    make -C "$srcdir" install-pkgconfigDATA >>"$work/build.log" 2>&1
    conf="configure --host=$host ${curl_conf[*]}; CFLAGS=$curl_cflags; static, linked into marlo.exe"
    ;;
  zlib)
    d=$work/root/usr/$host
    cp "$d/lib/zlib1.dll" "$prefix/bin/"
    cp "$d/lib/libz.dll.a" "$prefix/lib/"
    cp "$d/include/zlib.h" "$d/include/zconf.h" "$prefix/include/"
    mkdir -p "$prefix/lib/pkgconfig"
    sed "s|^prefix=.*|prefix=$prefix|; s|^exec_prefix=.*|exec_prefix=$prefix|;
         s|^libdir=.*|libdir=$prefix/lib|; s|^sharedlibdir=.*|sharedlibdir=$prefix/lib|;
         s|^includedir=.*|includedir=$prefix/include|" \
      "$d/lib/pkgconfig/zlib.pc" >"$prefix/lib/pkgconfig/zlib.pc"
    conf="Debian's binary packages, zlib1.dll as built by Debian"
    ;;
  libxml2)
    # Debian's patches change Makefile.am; its own build regenerates too.
    (cd "$srcdir" && autoreconf -fi >"$work/autoreconf.log" 2>&1) \
      || { tail -30 "$work/autoreconf.log" >&2; exit 1; }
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
    # The DLLs alone: build_libs would compile every file a second time for
    # the static libraries, which nothing here uses.
    make -C "$srcdir" -j"$jobs" "${ssl_dirs[@]}" build_generated >"$work/build.log" 2>&1 \
      && make -C "$srcdir" -j"$jobs" "${ssl_dirs[@]}" libcrypto.dll.a libssl.dll.a \
           exporters/libcrypto.pc exporters/libssl.pc exporters/openssl.pc >>"$work/build.log" 2>&1 \
      || { tail -30 "$work/build.log" >&2; exit 1; }
    mkdir -p "$prefix/include/openssl" "$prefix/lib/pkgconfig"
    cp "$srcdir"/include/openssl/*.h "$prefix/include/openssl/"
    cp "$srcdir"/libcrypto-3-x64.dll "$srcdir"/libssl-3-x64.dll "$prefix/bin/"
    cp "$srcdir"/libcrypto.dll.a "$srcdir"/libssl.dll.a "$prefix/lib/"
    cp "$srcdir"/exporters/*.pc "$prefix/lib/pkgconfig/"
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
# DLLs the bundle ships: all in bin/ (libtool and OpenSSL both put them
# there). PACKAGE names the Debian package for the bill of materials.
files=$(cd "$prefix" && find bin -maxdepth 1 -name '*.dll' | sort | paste -sd' ')
cat >"$prefix/PACKAGE" <<PKG
name=$lib
debian_package=$src
debian_kind=$kind
debian_version=$version
debian_newest=$newest
upstream_version=$(debian_upstream "$version")
debian_revision=$(debian_revision "$version")
debian_release=$debian_release
source=$source_name
debian_patches=$patches
files=$files
PKG
if [[ $lib != pugixml && $lib != qrcodegen ]]; then  # small static ones: the bill of materials names them
  printf '%-12s %s (Debian %s %s)\n%-12s %s\n' \
    "$lib" "$(debian_upstream "$version")" "$debian_release" "$source_name" "" "$conf" >"$prefix/BUILDINFO"
  [[ -n $files ]] && printf '%-12s %s\n' "" "LDFLAGS=$dll_ldflags" >>"$prefix/BUILDINFO"
  if [[ $version != "$newest" ]]; then
    printf '%-12s %s\n' "" "Debian lists $newest, whose files the archive did not hand out" >>"$prefix/BUILDINFO"
  fi
  if [[ $patches == upstream* ]]; then
    printf '%-12s %s\n' "" "upstream tarball only, without Debian's patch series" >>"$prefix/BUILDINFO"
  fi
fi
echo "$want" >"$prefix/.recipe"
echo "winlibs.sh: built $lib $version in $((SECONDS - start)) s" >&2
echo "$prefix"
