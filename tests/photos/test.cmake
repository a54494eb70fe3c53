# The loader is tested in fresh processes: photos-probe runs the app's photo
# operations from wherever a test copies it. fake_pk is a bridge library whose
# answers a test chooses; fake_pk_nofree lacks pk_free.
add_executable(photos-probe ${CMAKE_CURRENT_LIST_DIR}/probe/probe.cpp)
set_target_properties(photos-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/photos)
target_link_libraries(photos-probe PRIVATE vesk_core)

add_library(fake_pk MODULE ${CMAKE_CURRENT_LIST_DIR}/fake/fake_pk.c)
add_library(fake_pk_nofree MODULE ${CMAKE_CURRENT_LIST_DIR}/fake/fake_pk.c)
target_compile_definitions(fake_pk_nofree PRIVATE FAKE_NO_FREE)
set_target_properties(fake_pk fake_pk_nofree PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/photos)

add_dependencies(test_photos photos-probe fake_pk fake_pk_nofree albumlink albumlink-helper albumlink-stub vesk-invoke)
target_compile_definitions(test_photos PRIVATE
  PHOTOS_PROBE_PATH="$<TARGET_FILE:photos-probe>"
  FAKE_PK_PATH="$<TARGET_FILE:fake_pk>"
  FAKE_PK_NOFREE_PATH="$<TARGET_FILE:fake_pk_nofree>"
  ALBUMLINK_LIB_PATH="$<TARGET_FILE:albumlink>"
  ALBUMLINK_HELPER_PATH="$<TARGET_FILE:albumlink-helper>"
  ALBUMLINK_STUB_PATH="$<TARGET_FILE:albumlink-stub>"
  VESK_INVOKE_PATH="$<TARGET_FILE:vesk-invoke>")
