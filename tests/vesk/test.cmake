# The command cases run the headless command tool in a fresh process.
add_dependencies(test_vesk vesk-invoke)
