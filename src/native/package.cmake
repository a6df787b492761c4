# libopenconnect's public header. The Windows build compiles against the
# header of the library the bundle ships (scripts/winlibs.sh builds it into
# the deps cache; a later change of it there reconfigures, as configure_file
# tracks its input); the cross build sees only that one file. Linux uses
# Debian's libopenconnect-dev, the library it loads.
if(WIN32)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/winlibs.sh openconnect
                  OUTPUT_VARIABLE MARLO_OC_BUILT_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${MARLO_OC_BUILT_PREFIX}/include/openconnect.h)
    message(FATAL_ERROR "libopenconnect for Windows could not be built (scripts/winlibs.sh openconnect)")
  endif()
  configure_file(${MARLO_OC_BUILT_PREFIX}/include/openconnect.h ${CMAKE_BINARY_DIR}/generated/oc/openconnect.h COPYONLY)
  target_include_directories(marlo_core PUBLIC ${CMAKE_BINARY_DIR}/generated/oc)
  target_link_libraries(marlo_core PUBLIC ws2_32)
endif()
