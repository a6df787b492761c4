# Settings store: JSON, and the password protection of each platform.
if(NOT TARGET marlo_nlohmann)
  add_library(marlo_nlohmann INTERFACE)
  if(WIN32)
    # Header-only: the Debian headers serve the cross build too, copied
    # alone so that no other host header reaches the cross compiler.
    file(COPY /usr/include/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/thirdparty/include)
    target_include_directories(marlo_nlohmann SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/thirdparty/include)
  else()
    find_package(nlohmann_json 3 REQUIRED)
    target_link_libraries(marlo_nlohmann INTERFACE nlohmann_json::nlohmann_json)
  endif()
  target_link_libraries(marlo_core PUBLIC marlo_nlohmann)
endif()
if(NOT WIN32)
  # crypt32 is loaded by name on Windows; OpenSSL does the work here.
  find_package(OpenSSL REQUIRED)
  target_link_libraries(marlo_core PUBLIC OpenSSL::Crypto)
endif()
