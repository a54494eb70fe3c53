# The `open` stand-in is run as built.
add_dependencies(test_${name} standin_open)
