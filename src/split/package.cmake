# The route data file goes into the build's data folder, where the client
# (and the test program, one folder down) look for it.
configure_file(${CMAKE_SOURCE_DIR}/data/chnroutes-v4 ${CMAKE_BINARY_DIR}/data/chnroutes-v4 COPYONLY)
