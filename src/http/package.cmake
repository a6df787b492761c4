# HTTP transport: libcurl on both targets. Linux links Debian's; the cross
# build links a static one that scripts/winlibs.sh builds from Debian's
# source package with Schannel (into a cache outside the tree).
if(WIN32)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/winlibs.sh curl
                  OUTPUT_VARIABLE MARLO_CURL_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${MARLO_CURL_PREFIX}/lib/libcurl.a)
    message(FATAL_ERROR "libcurl for Windows could not be built (scripts/winlibs.sh curl)")
  endif()
  add_library(marlo_curl STATIC IMPORTED)
  # What the static library needs from Windows (its libcurl.pc's Libs.private,
  # and secur32 for the chain check); the TLS DLLs load on first use.
  set_target_properties(marlo_curl PROPERTIES
    IMPORTED_LOCATION ${MARLO_CURL_PREFIX}/lib/libcurl.a
    INTERFACE_INCLUDE_DIRECTORIES ${MARLO_CURL_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "delayed_bcrypt;advapi32;delayed_crypt32;ws2_32;delayed_secur32")
  target_link_libraries(marlo_core PUBLIC marlo_curl)
else()
  find_package(CURL REQUIRED)
  target_link_libraries(marlo_core PUBLIC CURL::libcurl)
endif()
