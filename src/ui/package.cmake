# The desktop shell. Its portable logic (src/ui/*.cpp) is part of the core;
# the window layer's portable parts join it here, and each backend is a
# library of its own: headless (tests, every platform) and Win32.
file(GLOB MARLO_UI_LAYER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/ui/layer/*.cpp)
target_sources(marlo_core PRIVATE ${MARLO_UI_LAYER_SOURCES})

file(GLOB MARLO_UI_HEADLESS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/ui/layer/headless/*.cpp)
add_library(marlo_ui_headless STATIC ${MARLO_UI_HEADLESS_SOURCES})
target_link_libraries(marlo_ui_headless PUBLIC marlo_core)

if(WIN32)
  file(GLOB MARLO_UI_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/ui/layer/win32/*.cpp)
  add_library(marlo_ui_win32 STATIC ${MARLO_UI_WIN32_SOURCES})
  target_link_libraries(marlo_ui_win32 PUBLIC marlo_core user32 gdi32 shell32 comctl32 uxtheme)
endif()
