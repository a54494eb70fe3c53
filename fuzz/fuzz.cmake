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
# `cmake --build build-fuzz --target fuzz` builds the targets and only what they need.
add_custom_target(fuzz)
foreach(src ${VESK_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_dependencies(fuzz ${name})
endforeach()
