# Sanitizer builds for the unit suites (the linux-tsan and linux-asan presets).
#   MARLO_SANITIZE       "" (none), "thread", or "address" (ASan with UBSan)
#   MARLO_TEST_LABELS    further ctest labels the unit suites carry
set(MARLO_SANITIZE "" CACHE STRING "Sanitizer build: empty, thread or address")
set_property(CACHE MARLO_SANITIZE PROPERTY STRINGS "" thread address)
set(MARLO_TEST_LABELS "" CACHE STRING "Further ctest labels of the unit suites, ;-separated")

if(MARLO_SANITIZE STREQUAL "")
  return()
endif()
if(WIN32)
  message(FATAL_ERROR "MARLO_SANITIZE is for the Linux build")
endif()
if(MARLO_SANITIZE STREQUAL "thread")
  set(marlo_sanitize_flags -fsanitize=thread)
elseif(MARLO_SANITIZE STREQUAL "address")
  # Every finding ends the program: a report must never scroll by unnoticed.
  set(marlo_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
  # GCC 12 reports false -Wmaybe-uninitialized hits in instrumented
  # shared_ptr and variant code.
  add_compile_options(-Wno-maybe-uninitialized)
else()
  message(FATAL_ERROR "MARLO_SANITIZE must be empty, thread or address, not '${MARLO_SANITIZE}'")
endif()
# -O1 keeps the instrumented suites quick; -g1 keeps file and line in the
# stacks at a fraction of the build time full debug information costs.
add_compile_options(${marlo_sanitize_flags} -O1 -g1 -fno-omit-frame-pointer)
add_link_options(${marlo_sanitize_flags})
# The test presets point the sanitizers' log_path here; the runtime does not
# create folders itself.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/sanitizer-reports)
