# libalbumlink (the photo bridge), its helper executable and the stand-in
# library tool. The bridge links nothing of the system's own: it is built
# from the sources below only, plus the self-contained clock unit for
# "today" (which honours VESKOS_NOW like the rest of the system).
#
# Build tree: build/Resources/libalbumlink.dylib and build/Resources/albumlink-helper
# (found by executables in build/ through "<exe dir>/Resources", and by one
# in build/bin through "<exe dir>/../Resources"). Install: <prefix>/Resources.
find_package(PNG REQUIRED)

set(ALBUMLINK_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ALBUMLINK_RESOURCES_DIR ${CMAKE_BINARY_DIR}/Resources)

add_library(albumlink_core STATIC
  ${ALBUMLINK_DIR}/src/listing.cpp
  ${ALBUMLINK_DIR}/src/standin.cpp
  ${ALBUMLINK_DIR}/src/commands.cpp
  ${CMAKE_SOURCE_DIR}/src/clock/clock.cpp)
set_target_properties(albumlink_core PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(albumlink_core
  PUBLIC ${ALBUMLINK_DIR}/src ${ALBUMLINK_DIR}/include
  PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(albumlink_core PUBLIC nlohmann_json::nlohmann_json tl::expected Threads::Threads)

# The library keeps its platform file name; the loader does not mind the suffix.
add_library(albumlink SHARED ${ALBUMLINK_DIR}/src/bridge.cpp)
set_target_properties(albumlink PROPERTIES
  PREFIX "lib" SUFFIX ".dylib" NO_SONAME ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${ALBUMLINK_RESOURCES_DIR}
  LINK_DEPENDS ${ALBUMLINK_DIR}/albumlink.map)
target_link_libraries(albumlink PRIVATE albumlink_core)
target_link_options(albumlink PRIVATE
  "-Wl,--version-script=${ALBUMLINK_DIR}/albumlink.map" -Wl,--as-needed)
# Every symbol resolved at link time, except in clang's sanitizer builds,
# where the sanitizer runtime lives in the loading program.
if(NOT ((VESK_SANITIZE OR VESK_FUZZ) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
  target_link_options(albumlink PRIVATE -Wl,--no-undefined)
endif()

add_executable(albumlink-helper ${ALBUMLINK_DIR}/helper/main.cpp)
set_target_properties(albumlink-helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ALBUMLINK_RESOURCES_DIR})
target_link_libraries(albumlink-helper PRIVATE albumlink_core)
target_link_options(albumlink-helper PRIVATE -Wl,--as-needed)

# Development tool: fills the stand-in library (not installed).
add_executable(albumlink-stub ${ALBUMLINK_DIR}/stub/main.cpp)
target_include_directories(albumlink-stub PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(albumlink-stub PRIVATE albumlink_core PNG::PNG)

# Benchmark (not a test): lists and exports 1,000 stand-in screenshots.
if(VESK_BUILD_BENCH)
  add_executable(albumlink-bench ${CMAKE_SOURCE_DIR}/bench/albumlink/bench.cpp)
  set_target_properties(albumlink-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(albumlink-bench PRIVATE albumlink_core ${CMAKE_DL_LIBS})
  target_compile_definitions(albumlink-bench PRIVATE ALBUMLINK_LIB_PATH="$<TARGET_FILE:albumlink>")
  add_dependencies(albumlink-bench albumlink)
endif()

install(TARGETS albumlink LIBRARY DESTINATION Resources)
install(TARGETS albumlink-helper RUNTIME DESTINATION Resources)
