# Updater: SHA-256 and ECDSA through OpenSSL on Linux, CNG on Windows.
if(WIN32)
  target_link_libraries(marlo_core PUBLIC delayed_bcrypt)
else()
  find_package(OpenSSL REQUIRED)
  target_link_libraries(marlo_core PUBLIC OpenSSL::Crypto)
endif()
