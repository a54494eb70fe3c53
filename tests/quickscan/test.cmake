# The native scan lists the stand-in photo library through the built bridge
# (build/Resources); the command cases also run the headless command tool.
add_dependencies(test_quickscan albumlink vesk-invoke)
