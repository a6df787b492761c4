#!/usr/bin/env bash
# Installs what building and testing both targets needs (Debian 12, as root).
set -euo pipefail

packages=(
  # Linux target
  cmake g++ make pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libpugixml-dev libcurl4-openssl-dev libssl-dev libnl-route-3-dev
  libopenconnect-dev libqrcodegencpp-dev libcpp-httplib-dev python3 openssl
  # the packet filter (libnftables) and, for the labs, the nft tool
  libnftables-dev nftables
  # Unicode's case folding table, compiled into the client (src/base/package.cmake)
  unicode-data
  # real network tests: VPN server, client tools, namespaces
  ocserv openconnect gnutls-bin iproute2 iperf3 util-linux curl
  # Windows target: cross compiler, Wine, a display, screenshots, a CJK font
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 xvfb xdotool imagemagick fonts-wqy-microhei
  # its libraries from Debian's packages: dpkg-source applies their patch series,
  # autotools regenerate what the patches change
  dpkg-dev autoconf automake libtool
  # the Windows installer (makensis)
  nsis
  # the application icon from its SVG (scripts/make-icon.sh); the clipboard in GUI tests
  librsvg2-bin xclip
  # reading QR codes off the payment window in tests
  zbar-tools
  # the Debian package: shlibdeps, lintian, the unit's check
  dpkg-dev lintian systemd
  # the Linux desktop window: GTK 3, the tray (Ayatana AppIndicator), notifications;
  # its tests drive it through the accessibility bus
  libgtk-3-dev libayatana-appindicator3-dev libnotify-dev librsvg2-common
  dbus at-spi2-core python3-pyatspi gir1.2-atspi-2.0 python3-gi
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
