# The Debian package of the Linux client (cmake --build --preset linux
# --target package). The program and the files it loads from beside itself
# live in /usr/lib/marlo, and /usr/bin/marlo links there: the program looks
# for its native files beside its real path, not beside the link.

set(MARLO_PKG_LIBDIR lib/marlo)
set(MARLO_PKG_SRC ${CMAKE_SOURCE_DIR}/packaging/linux)
set(MARLO_PKG_GEN ${CMAKE_BINARY_DIR}/packaging)
set(MARLO_DEB_MAINTAINER "NIMBAR client developers <linux@nimbar.invalid>")
# Debian 12 keeps units in /lib; lintian there warns about /usr/lib.
set(MARLO_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Where the package puts the service's unit")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS marlo RUNTIME DESTINATION ${MARLO_PKG_LIBDIR})
install(TARGETS oc_progress_bridge LIBRARY DESTINATION ${MARLO_PKG_LIBDIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/data/vpnc-script-hostroute.sh DESTINATION ${MARLO_PKG_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/chnroutes-v4 DESTINATION ${MARLO_PKG_LIBDIR}/data)

file(MAKE_DIRECTORY ${MARLO_PKG_GEN}/bin)
file(CREATE_LINK ../${MARLO_PKG_LIBDIR}/marlo ${MARLO_PKG_GEN}/bin/marlo SYMBOLIC)
install(FILES ${MARLO_PKG_GEN}/bin/marlo DESTINATION bin)

install(FILES ${MARLO_PKG_SRC}/marlo.service DESTINATION ${MARLO_SYSTEMD_UNIT_DIR})

# The desktop window: its menu entry, and the icon in the hicolor theme
# (and beside the program, where the window looks first).
install(FILES ${MARLO_PKG_SRC}/marlo.desktop DESTINATION share/applications)
install(FILES ${MARLO_PKG_SRC}/marlo.bash-completion DESTINATION share/bash-completion/completions RENAME marlo)
install(FILES ${CMAKE_SOURCE_DIR}/data/app-icon.svg DESTINATION share/icons/hicolor/scalable/apps RENAME marlo.svg)
install(FILES ${CMAKE_SOURCE_DIR}/data/app-icon.svg DESTINATION ${MARLO_PKG_LIBDIR}/data)

# The man page and the changelog, compressed as Debian wants them. Dates
# follow SOURCE_DATE_EPOCH when it is set, so rebuilds are reproducible.
string(TIMESTAMP MARLO_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP MARLO_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(MARLO_DEB_VERSION ${MARLO_VERSION}-1)
configure_file(${MARLO_PKG_SRC}/marlo.1 ${MARLO_PKG_GEN}/marlo.1 @ONLY)
configure_file(${MARLO_PKG_SRC}/changelog.Debian.in ${MARLO_PKG_GEN}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${MARLO_PKG_GEN}/marlo.1.gz ${MARLO_PKG_GEN}/changelog.Debian.gz
                   COMMAND gzip -9nf -k ${MARLO_PKG_GEN}/marlo.1 ${MARLO_PKG_GEN}/changelog.Debian
                   DEPENDS ${MARLO_PKG_GEN}/marlo.1 ${MARLO_PKG_GEN}/changelog.Debian
                   COMMENT "Compressing the man page and the changelog")
add_custom_target(marlo_package_docs ALL DEPENDS ${MARLO_PKG_GEN}/marlo.1.gz ${MARLO_PKG_GEN}/changelog.Debian.gz)
install(FILES ${MARLO_PKG_GEN}/marlo.1.gz DESTINATION share/man/man1)
install(FILES ${MARLO_PKG_GEN}/changelog.Debian.gz ${MARLO_PKG_SRC}/copyright DESTINATION share/doc/marlo)
install(FILES ${MARLO_PKG_SRC}/lintian-overrides DESTINATION share/lintian/overrides RENAME marlo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marlo)
set(CPACK_PACKAGE_VERSION ${MARLO_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT ${MARLO_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MARLO_DEB_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "NIMBAR VPN client: tunnel service, desktop window and command line")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A systemd service holds the VPN tunnel (through libopenconnect), the routes
and the resolver settings, and undoes them when the tunnel ends. Members of
the group marlo drive it with the desktop window (sign-in, nodes, account,
traffic chart and log, with a tray icon) or the command line: log in, list
the nodes, connect in global or split mode with an optional kill switch,
disconnect.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# libopenconnect is opened with dlopen, so shlibdeps cannot see it; the
# service runs ip, and the maintainer scripts addgroup.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libopenconnect5, iproute2, adduser")
# Chinese texts need a CJK font; the tray shows on desktops with a
# StatusNotifier host, and the icon draws from SVG.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, librsvg2-common")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${MARLO_PKG_SRC}/postinst ${MARLO_PKG_SRC}/prerm ${MARLO_PKG_SRC}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
