# The desktop host: GTK 3 + WebKitGTK 4.1 on top of the back end and the
# GUI-free host logic (manifest/module.cmake). Produces build/veskshots-app.
pkg_check_modules(VESK_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 libsoup-3.0 libnotify)

add_library(vesk_host STATIC
  ${CMAKE_SOURCE_DIR}/src/host/host.cpp
  ${CMAKE_SOURCE_DIR}/src/host/run.cpp)
target_link_libraries(vesk_host PUBLIC vesk_host_logic vesk_ui_assets PkgConfig::VESK_WEBKIT)

add_executable(veskshots-app ${CMAKE_SOURCE_DIR}/src/host/main.cpp)
target_link_libraries(veskshots-app PRIVATE vesk_host)

if(VESK_BUILD_BENCH AND EXISTS ${CMAKE_SOURCE_DIR}/bench/bench.cmake)
  include(${CMAKE_SOURCE_DIR}/bench/bench.cmake)
endif()
