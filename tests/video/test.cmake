add_dependencies(test_video vesk-invoke)
