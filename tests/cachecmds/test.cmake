# One case runs a command through the headless command tool.
add_dependencies(test_cachecmds vesk-invoke)
