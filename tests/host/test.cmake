# The GUI-free half of the desktop host, and the embedded UI table.
target_link_libraries(test_host PRIVATE vesk_host_logic vesk_ui_assets)
