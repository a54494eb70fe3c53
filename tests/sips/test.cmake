# Runs the sips stand-in; reads pixels back with libvips.
add_dependencies(test_sips standin_sips)
target_link_libraries(test_sips PRIVATE PkgConfig::VESK_VIPS)
