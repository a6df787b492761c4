# Windows DLLs loaded on their first call instead of at start-up. Every DLL
# loaded before main() delays the first window (each costs a few
# milliseconds under Wine and more on a cold disk), and these serve only
# later work: connecting, certificate checks, updates. GNU ld has no
# /DELAYLOAD, so dlltool makes a delay-import library from the names the
# toolchain's own import library exports; the helper it calls is in
# mingw-w64's runtime. Only functions can be delay-loaded, never data.
#   marlo_delay_import(crypt32 bcrypt ...) defines targets delayed_crypt32 ...
function(marlo_delay_import)
  find_program(MARLO_DLLTOOL ${MINGW_TRIPLE}-dlltool REQUIRED)
  find_program(MARLO_NM ${MINGW_TRIPLE}-nm REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/delay-import)
  file(MAKE_DIRECTORY ${dir})
  foreach(name IN LISTS ARGN)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${name}.a
                    OUTPUT_VARIABLE implib OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${implib}" OR NOT EXISTS "${implib}")
      message(FATAL_ERROR "delay import: no import library for ${name}")
    endif()
    execute_process(COMMAND ${MARLO_DLLTOOL} --identify ${implib} OUTPUT_VARIABLE dll
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${MARLO_NM} ${implib} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "I __imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
    list(TRANSFORM imports REPLACE "^I __imp_" "")
    list(REMOVE_DUPLICATES imports)
    list(SORT imports)
    list(JOIN imports "\n" exports)
    file(WRITE ${dir}/${name}.def "LIBRARY ${dll}\nEXPORTS\n${exports}\n")
    set(lib ${dir}/lib${name}_delay.a)
    execute_process(COMMAND ${MARLO_DLLTOOL} --input-def ${dir}/${name}.def --dllname ${dll} --output-delaylib ${lib}
                    COMMAND_ERROR_IS_FATAL ANY)
    add_library(delayed_${name} STATIC IMPORTED GLOBAL)
    set_target_properties(delayed_${name} PROPERTIES IMPORTED_LOCATION ${lib})
  endforeach()
endfunction()
