# The bridge's tests load the built library and run the built helper and tool.
add_dependencies(test_albumlink albumlink albumlink-helper albumlink-stub)
target_compile_definitions(test_albumlink PRIVATE
  ALBUMLINK_LIB_PATH="$<TARGET_FILE:albumlink>"
  ALBUMLINK_HELPER_PATH="$<TARGET_FILE:albumlink-helper>"
  ALBUMLINK_STUB_PATH="$<TARGET_FILE:albumlink-stub>")
target_link_libraries(test_albumlink PRIVATE ${CMAKE_DL_LIBS})
