# The calendar tests run the osascript stand-in.
add_dependencies(test_subs standin_osascript)
