# The interrupted-switch case runs the headless command tool in a fresh process.
add_dependencies(test_vaultswitch vesk-invoke)
