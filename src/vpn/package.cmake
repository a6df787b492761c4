# vpn: JSON for the traffic history; IP Helper for the interface counters.
if(WIN32)
  # The JSON library is header-only; the cross build sees only its folder,
  # not the rest of the host's /usr/include.
  set(MARLO_NLOHMANN_INCLUDE ${CMAKE_BINARY_DIR}/third-party-include/nlohmann-json)
  if(NOT EXISTS ${MARLO_NLOHMANN_INCLUDE}/nlohmann)
    file(MAKE_DIRECTORY ${MARLO_NLOHMANN_INCLUDE})
    file(CREATE_LINK /usr/include/nlohmann ${MARLO_NLOHMANN_INCLUDE}/nlohmann SYMBOLIC)
  endif()
  target_include_directories(marlo_core SYSTEM PUBLIC ${MARLO_NLOHMANN_INCLUDE})
  target_link_libraries(marlo_core PUBLIC delayed_iphlpapi)
endif()
