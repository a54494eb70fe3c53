# The image loader tests run the sips stand-in.
add_dependencies(test_anthropic standin_sips)
