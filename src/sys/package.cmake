# sys: the Windows certificate store's chain and policy calls.
if(WIN32)
  target_link_libraries(marlo_core PUBLIC delayed_crypt32)
endif()
