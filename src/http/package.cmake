# HTTP transport: libcurl on Linux, WinHTTP on Windows.
if(WIN32)
  target_link_libraries(marlo_core PUBLIC winhttp ws2_32)
else()
  find_package(CURL REQUIRED)
  target_link_libraries(marlo_core PUBLIC CURL::libcurl)
endif()
