# The file cases run the headless command tool in a fresh process.
add_dependencies(test_hostile vesk-invoke)
