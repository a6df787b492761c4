# The desktop shell. Its portable logic (src/ui/*.cpp) is part of the core;
# the window layer's portable parts join it here, and each backend is a
# library of its own: headless (tests, every platform), Win32 and GTK.
file(GLOB MARLO_UI_LAYER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/ui/layer/*.cpp)
target_sources(marlo_core PRIVATE ${MARLO_UI_LAYER_SOURCES})

file(GLOB MARLO_UI_HEADLESS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/ui/layer/headless/*.cpp)
add_library(marlo_ui_headless STATIC ${MARLO_UI_HEADLESS_SOURCES})
target_link_libraries(marlo_ui_headless PUBLIC marlo_core)

if(WIN32)
  file(GLOB MARLO_UI_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/ui/layer/win32/*.cpp)
  add_library(marlo_ui_win32 STATIC ${MARLO_UI_WIN32_SOURCES})
  target_link_libraries(marlo_ui_win32 PUBLIC marlo_core user32 gdi32 shell32 comctl32 uxtheme)
else()
  # The Linux desktop: GTK 3, the tray through Ayatana AppIndicator and
  # notifications through libnotify.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MARLO_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 ayatana-appindicator3-0.1 libnotify)
  file(GLOB MARLO_UI_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/ui/layer/gtk/*.cpp)
  add_library(marlo_ui_gtk STATIC ${MARLO_UI_GTK_SOURCES})
  target_link_libraries(marlo_ui_gtk PUBLIC marlo_core PkgConfig::MARLO_GTK)
  # The window's icon beside the program, as the package puts it.
  configure_file(${CMAKE_SOURCE_DIR}/data/app-icon.svg ${CMAKE_BINARY_DIR}/data/app-icon.svg COPYONLY)
endif()

# The payment window's QR codes: qrcodegen (Debian's library here; for the
# cross build, built from Debian's source package by scripts/winlibs.sh into
# a cache outside the tree). Only the encoder's own file sees its header.
if(WIN32)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/winlibs.sh qrcodegen
                  OUTPUT_VARIABLE MARLO_QRCODEGEN_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${MARLO_QRCODEGEN_PREFIX}/lib/libqrcodegencpp.a)
    message(FATAL_ERROR "qrcodegen for Windows could not be built (scripts/winlibs.sh qrcodegen)")
  endif()
  set(MARLO_QRCODEGEN_INCLUDE ${MARLO_QRCODEGEN_PREFIX}/include)
  set(MARLO_QRCODEGEN_LIB ${MARLO_QRCODEGEN_PREFIX}/lib/libqrcodegencpp.a)
else()
  find_path(MARLO_QRCODEGEN_INCLUDE qrcodegen.hpp PATH_SUFFIXES qrcodegen REQUIRED)
  find_library(MARLO_QRCODEGEN_LIB qrcodegencpp REQUIRED)
endif()
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/ui/qr_code.cpp PROPERTIES
                            INCLUDE_DIRECTORIES ${MARLO_QRCODEGEN_INCLUDE})
target_link_libraries(marlo_core PUBLIC ${MARLO_QRCODEGEN_LIB})
