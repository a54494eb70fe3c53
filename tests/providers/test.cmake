# The command tests run the headless command tool; classification routes load images.
add_dependencies(test_providers vesk-invoke standin_sips)
