# The command tests run the headless command tool; region research crops with the sips stand-in.
add_dependencies(test_research vesk-invoke standin_sips)
