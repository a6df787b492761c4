# Writes the simple case folding of Unicode (CaseFolding.txt, status C and
# S) as C++ initialisers "{from, to}," sorted by code point.
# cmake -DIN=CaseFolding.txt -DOUT=table.inc -P casefold.cmake
file(STRINGS ${IN} lines REGEX "^[0-9A-F]+; [CS]; [0-9A-F]+;")
set(body "// Generated from ${IN} by cmake/casefold.cmake.\n")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([0-9A-F]+); [CS]; ([0-9A-F]+);")
    string(APPEND body "{0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}},\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count LESS 1000)
  message(FATAL_ERROR "${IN}: only ${count} simple foldings, not a CaseFolding.txt")
endif()
file(WRITE ${OUT}.tmp "${body}")
file(RENAME ${OUT}.tmp ${OUT})
