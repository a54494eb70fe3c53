# The check lists the stand-in photo library through the built bridge in build/Resources.
add_dependencies(test_health albumlink albumlink-helper)
