# Unicode simple case folding: the table is generated at build time from
# Unicode's own data file (Debian: unicode-data), never written by hand.
set(MARLO_CASEFOLDING_TXT /usr/share/unicode/CaseFolding.txt CACHE FILEPATH "Unicode's CaseFolding.txt")
if(NOT EXISTS ${MARLO_CASEFOLDING_TXT})
  message(FATAL_ERROR "${MARLO_CASEFOLDING_TXT} not found: install Debian's unicode-data (scripts/deps.sh)")
endif()
set(MARLO_CASEFOLD_TABLE ${CMAKE_BINARY_DIR}/generated/casefold_table.inc)
add_custom_command(OUTPUT ${MARLO_CASEFOLD_TABLE}
                   COMMAND ${CMAKE_COMMAND} -DIN=${MARLO_CASEFOLDING_TXT} -DOUT=${MARLO_CASEFOLD_TABLE}
                           -P ${CMAKE_SOURCE_DIR}/cmake/casefold.cmake
                   DEPENDS ${MARLO_CASEFOLDING_TXT} ${CMAKE_SOURCE_DIR}/cmake/casefold.cmake
                   COMMENT "Generating the Unicode case folding table" VERBATIM)
target_sources(marlo_core PRIVATE ${MARLO_CASEFOLD_TABLE})
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/base/casefold.cpp PROPERTIES OBJECT_DEPENDS ${MARLO_CASEFOLD_TABLE})
