# Bridge benchmark: built with the host, never run by CTest.
#   xvfb-run -a build/veskshots-bench
vesk_embed_assets(vesk_bench_assets ${CMAKE_SOURCE_DIR}/bench/page bench_assets_table)
add_executable(veskshots-bench ${CMAKE_SOURCE_DIR}/bench/bridge_bench.cpp)
target_link_libraries(veskshots-bench PRIVATE vesk_host vesk_bench_assets)
