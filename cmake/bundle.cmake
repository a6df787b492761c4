# The folder a user installs (build/windows/bundle) and, when makensis is
# present, its installer. The native libraries come from scripts/winlibs.sh,
# which builds them once into the deps cache and afterwards only answers
# where they are.
# The same default as scripts/winlibs.sh, which the configure step already
# ran for pugixml and qrcodegen: the bundle must take its libraries from there.
if(DEFINED ENV{MARLO_DEPS_CACHE} AND NOT "$ENV{MARLO_DEPS_CACHE}" STREQUAL "")
  set(marlo_deps_default "$ENV{MARLO_DEPS_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(marlo_deps_default "$ENV{XDG_CACHE_HOME}/marlo-deps")
else()
  set(marlo_deps_default "$ENV{HOME}/.cache/marlo-deps")
endif()
set(MARLO_DEPS_CACHE "${marlo_deps_default}" CACHE PATH "Cache of the cross-built third-party libraries")
set(MARLO_BUNDLE_DIR ${CMAKE_BINARY_DIR}/bundle)
set(MARLO_OC_PREFIX ${MARLO_DEPS_CACHE}/mingw/openconnect)

add_custom_target(winlibs
  COMMAND ${CMAKE_COMMAND} -E env MARLO_DEPS_CACHE=${MARLO_DEPS_CACHE}
          bash ${CMAKE_SOURCE_DIR}/scripts/winlibs.sh openconnect > /dev/null
  COMMENT "Windows native libraries (cached in ${MARLO_DEPS_CACHE})"
  VERBATIM)

add_custom_target(bundle ALL
  COMMAND ${CMAKE_COMMAND}
          -DOUT=${MARLO_BUNDLE_DIR}
          -DCACHE=${MARLO_DEPS_CACHE}
          -DEXE=$<TARGET_FILE:marlo>
          -DBRIDGE=$<TARGET_FILE:oc_progress_bridge>
          -DSRC=${CMAKE_SOURCE_DIR}
          -DVERSION=${MARLO_VERSION}
          -DOBJDUMP=${MINGW_TRIPLE}-objdump
          -P ${CMAKE_SOURCE_DIR}/cmake/bundle_assemble.cmake
  COMMENT "Assembling ${MARLO_BUNDLE_DIR}"
  VERBATIM)
add_dependencies(bundle winlibs marlo oc_progress_bridge)

# The installer (NimbarClient-win7-<version>-setup.exe and manifest.json in
# build/windows/release), built on demand: it packs the bundle as it is.
find_program(MAKENSIS makensis)
if(MAKENSIS)
  set(MARLO_RELEASE_DIR ${CMAKE_BINARY_DIR}/release CACHE PATH "Where the installer and its manifest are written")
  set(MARLO_RELEASE_ORIGIN "https://github.com/TALVEK/clients/releases/download" CACHE STRING
      "Release download base; the manifest's originUrl is BASE/TAG/FILE")
  set(MARLO_SIGNING_KEY "" CACHE FILEPATH "Private key for scripts/sign-manifest.sh (empty: unsigned manifest)")
  add_custom_target(installer
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-installer.sh ${MARLO_BUNDLE_DIR} ${MARLO_RELEASE_DIR}
            ${MARLO_VERSION} ${MARLO_RELEASE_ORIGIN} "${MARLO_SIGNING_KEY}"
    COMMENT "Building the installer into ${MARLO_RELEASE_DIR}"
    VERBATIM)
  add_dependencies(installer bundle)
endif()
