# Stand-ins for macOS command-line tools, built beside the app in
# build/standins/ so that proc::set_tools_dir can put that folder first in
# the children's PATH.
pkg_check_modules(VESK_VIPS REQUIRED IMPORTED_TARGET vips-cpp)

add_executable(standin_sips ${CMAKE_CURRENT_LIST_DIR}/sips.cpp)
target_link_libraries(standin_sips PRIVATE PkgConfig::VESK_VIPS)
set_target_properties(standin_sips PROPERTIES
  OUTPUT_NAME sips
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standins)
# The app and vesk-invoke find the stand-ins relative to themselves.
add_dependencies(vesk_core standin_sips)

# `open` for files and addresses, through the desktop's default handlers (GIO).
pkg_check_modules(VESK_STANDIN_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(standin_open ${CMAKE_CURRENT_LIST_DIR}/open.cpp)
target_link_libraries(standin_open PRIVATE PkgConfig::VESK_STANDIN_GIO)
set_target_properties(standin_open PROPERTIES
  OUTPUT_NAME open
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standins)
add_dependencies(vesk_core standin_open)

# `osascript` for the Calendar scripts: events kept in an iCalendar file.
add_executable(standin_osascript ${CMAKE_CURRENT_LIST_DIR}/osascript.cpp ${CMAKE_CURRENT_LIST_DIR}/osascript_script.cpp)
set_target_properties(standin_osascript PROPERTIES
  OUTPUT_NAME osascript
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standins)
add_dependencies(vesk_core standin_osascript)
# `brctl download` has nothing to fetch on Linux: a stand-in that accepts it.
add_executable(standin_brctl ${CMAKE_CURRENT_LIST_DIR}/brctl.cpp)
set_target_properties(standin_brctl PROPERTIES
  OUTPUT_NAME brctl
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standins)
add_dependencies(vesk_core standin_brctl)
