# One crop runs the sips stand-in on a real image.
add_dependencies(test_regions standin_sips)
