if(WIN32)
  # fwpuclnt: the kill switch's filtering-platform session.
  target_link_libraries(marlo_core PUBLIC delayed_iphlpapi ws2_32 delayed_fwpuclnt)
else()
  find_path(MARLO_LIBNL_INCLUDE netlink/route/route.h PATH_SUFFIXES libnl3 REQUIRED)
  find_library(MARLO_LIBNL nl-3 REQUIRED)
  find_library(MARLO_LIBNL_ROUTE nl-route-3 REQUIRED)
  target_include_directories(marlo_core PUBLIC ${MARLO_LIBNL_INCLUDE})
  # libnftables: the packet filter, one table replaced in one transaction.
  find_library(MARLO_NFTABLES nftables REQUIRED)
  target_link_libraries(marlo_core PUBLIC ${MARLO_LIBNL_ROUTE} ${MARLO_LIBNL} ${MARLO_NFTABLES})
endif()
