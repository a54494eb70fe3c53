# libFuzzer targets (clang only): one program per fuzz/*_fuzz.cpp, linked
# against the back end built with the same sanitizers. Run them with
# scripts/test.d/fuzz.sh; the seed corpora live in fuzz/corpus/<name>.
file(GLOB VESK_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(src ${VESK_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE vesk_core)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endforeach()

# Readers that live outside the back end: the host's address decoding links
# the GUI-free host library (which gets the coverage hooks too); the photo
# bridge and the osascript stand-in are separate programs, so their reading
# sources are compiled into the targets themselves.
target_link_libraries(asset_path_fuzz PRIVATE vesk_host_logic)
target_compile_options(vesk_host_logic PRIVATE -fsanitize=fuzzer-no-link)
target_sources(albumlink_fuzz PRIVATE
  ${CMAKE_SOURCE_DIR}/albumlink/src/listing.cpp
  ${CMAKE_SOURCE_DIR}/albumlink/src/standin.cpp
  ${CMAKE_SOURCE_DIR}/albumlink/src/commands.cpp)
target_include_directories(albumlink_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/albumlink/src ${CMAKE_SOURCE_DIR}/albumlink/include)
target_sources(osascript_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/standins/osascript_script.cpp)
target_include_directories(osascript_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/standins)

# `cmake --build build-fuzz --target fuzz` builds the targets and only what they need.
add_custom_target(fuzz)
foreach(src ${VESK_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_dependencies(fuzz ${name})
endforeach()
