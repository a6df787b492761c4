# cmake -P script: lays out the installed folder of the Windows client.
#   OUT CACHE EXE BRIDGE SRC VERSION OBJDUMP
# The folder is made afresh so nothing from an older layout lingers.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/data ${OUT}/assets ${OUT}/native ${OUT}/extras)

file(COPY ${EXE} ${BRIDGE} DESTINATION ${OUT})
get_filename_component(build ${EXE} DIRECTORY)
foreach(name vpnc-script-win-hostroute.js vpnc-script-win.js vpnc-script-win-tunonly.js)
  file(COPY ${build}/${name} DESTINATION ${OUT})
endforeach()
file(COPY ${SRC}/data/chnroutes-v4 DESTINATION ${OUT}/data)
file(COPY ${SRC}/data/app.ico DESTINATION ${OUT}/assets)

# libopenconnect goes in under the name the client loads first; the DLLs it
# needs keep their own names (they are found by the import table).
set(libs ${CACHE}/mingw)
file(COPY_FILE ${libs}/openconnect/bin/libopenconnect-5.dll ${OUT}/libopenconnect.dll)
file(GLOB dep_dlls ${libs}/zlib/bin/*.dll ${libs}/libxml2/bin/*.dll ${libs}/openssl/bin/*.dll)
file(COPY ${dep_dlls} DESTINATION ${OUT})

execute_process(COMMAND ${OBJDUMP} --version OUTPUT_VARIABLE tool OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "\n.*" "" tool "${tool}")
set(info "NIMBAR client ${VERSION} for Windows x64\n")
string(APPEND info "Native libraries cross-built with mingw-w64 (GCC x86_64-w64-mingw32-gcc-posix; ${tool})\n")
string(APPEND info "from Debian's packages (bom.cdx.json names each file's package, version and SHA-256);\n")
string(APPEND info "libopenconnect-5.dll ships as libopenconnect.dll.\n\n")
foreach(lib zlib libxml2 openssl openconnect curl)
  file(READ ${libs}/${lib}/BUILDINFO part)
  string(APPEND info "${part}\n")
endforeach()
string(APPEND info "Supplied by the release, not by this build: wintun.dll (Wintun 0.14, signed, beside marlo.exe),\n")
string(APPEND info "cmroute.dll (32-bit, native\\ or beside marlo.exe), tap-windows installer (extras\\).\n")
file(WRITE ${OUT}/BUILDINFO.txt "${info}")

# The bill of materials: every file above with its SHA-256 and the Debian
# package and version it comes from (docs/bundle.md).
execute_process(COMMAND python3 ${SRC}/scripts/bundle-bom.py ${OUT} ${CACHE} ${VERSION} ${OUT}/bom.cdx.json
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the bundle's bill of materials could not be written")
endif()
