# Benchmarks of the back end: built with everything else (VESK_BUILD_BENCH),
# never run by CTest or .ci/run. See the README's section on performance.
if(NOT VESK_BUILD_BENCH)
  return()
endif()
foreach(b library state filing)
  add_executable(${b}-bench ${CMAKE_SOURCE_DIR}/bench/${b}_bench.cpp)
  set_target_properties(${b}-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${b}-bench PRIVATE vesk_core)
endforeach()

# HTTP helpers against Python's http.client on one kept connection.
#   build/bench/http-bench
pkg_check_modules(VESK_BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(http-bench ${CMAKE_SOURCE_DIR}/bench/http_bench.cpp)
set_target_properties(http-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(http-bench PRIVATE vesk_core PkgConfig::VESK_BENCH_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
