# Bridge benchmark: built with the host, never run by CTest.
#   xvfb-run -a build/veskshots-bench
vesk_embed_assets(vesk_bench_assets ${CMAKE_SOURCE_DIR}/bench/page bench_assets_table)
add_executable(veskshots-bench ${CMAKE_SOURCE_DIR}/bench/bridge_bench.cpp)
target_link_libraries(veskshots-bench PRIVATE vesk_host vesk_bench_assets)

# The bare WebKitGTK window the app's start and memory are compared with.
#   python3 bench/start_bench.py
add_executable(bare-window ${CMAKE_SOURCE_DIR}/bench/bare_window.cpp)
set_target_properties(bare-window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bare-window PRIVATE vesk_host_logic PkgConfig::VESK_WEBKIT)
