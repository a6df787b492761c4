# libopenconnect's public header (Debian's libopenconnect-dev) serves both
# targets; the cross build sees only that one file, not the Linux headers.
if(WIN32)
  configure_file(/usr/include/openconnect.h ${CMAKE_BINARY_DIR}/generated/oc/openconnect.h COPYONLY)
  target_include_directories(marlo_core PUBLIC ${CMAKE_BINARY_DIR}/generated/oc)
  target_link_libraries(marlo_core PUBLIC ws2_32)
endif()
