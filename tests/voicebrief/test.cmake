# The raw-bytes answer is checked through the host's bridge logic.
target_link_libraries(test_voicebrief PRIVATE vesk_host_logic vesk_ui_assets)
