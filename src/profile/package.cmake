# Node profile: pugixml (Debian's library here; for the cross build, built
# from Debian's source package by scripts/winlibs.sh into a cache outside
# the tree).
if(WIN32)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/winlibs.sh pugixml
                  OUTPUT_VARIABLE MARLO_PUGIXML_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${MARLO_PUGIXML_PREFIX}/lib/libpugixml.a)
    message(FATAL_ERROR "pugixml for Windows could not be built (scripts/winlibs.sh pugixml)")
  endif()
  add_library(marlo_pugixml STATIC IMPORTED)
  set_target_properties(marlo_pugixml PROPERTIES
    IMPORTED_LOCATION ${MARLO_PUGIXML_PREFIX}/lib/libpugixml.a
    INTERFACE_INCLUDE_DIRECTORIES ${MARLO_PUGIXML_PREFIX}/include)
  target_link_libraries(marlo_core PUBLIC marlo_pugixml)
else()
  find_package(pugixml REQUIRED)
  target_link_libraries(marlo_core PUBLIC pugixml::pugixml)
endif()
