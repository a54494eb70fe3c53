find_package(GTest REQUIRED)
# The tests' HTTPS fakes (cpp-httplib) and digest checks; nothing else needs OpenSSL.
find_package(OpenSSL REQUIRED)

# Shared fixtures: the local fake HTTP server and temporary-home helpers.
file(GLOB VESK_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(vesk_test_support STATIC ${VESK_TEST_SUPPORT})
target_include_directories(vesk_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(vesk_test_support PUBLIC vesk_core GTest::gtest OpenSSL::SSL OpenSSL::Crypto)
target_compile_definitions(vesk_test_support PUBLIC
  VESK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VESK_BUILD_DIR="${CMAKE_BINARY_DIR}")
# Test code is compiled without optimisation: most of its compile time is
# spent optimising assertions and JSON literals, and the code under test
# (vesk_core) keeps the build's optimisation.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" OR CMAKE_BUILD_TYPE STREQUAL "Release")
  target_compile_options(vesk_test_support PUBLIC -O0)
endif()
# The test framework and the JSON library are parsed once for every suite
# rather than once per test source (most of a test source's compile time).
target_precompile_headers(vesk_test_support PRIVATE
  <gtest/gtest.h> <gmock/gmock.h> ${CMAKE_SOURCE_DIR}/src/lib/json.hpp
  ${CMAKE_SOURCE_DIR}/tests/support/json_print.hpp
  <filesystem> <functional> <map> <optional> <string> <thread> <vector>)

# One test program per folder under tests/ (tests/e2e and tests/support excepted).
file(GLOB VESK_TEST_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir ${VESK_TEST_DIRS})
  get_filename_component(name ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR name STREQUAL "support" OR name STREQUAL "e2e" OR name STREQUAL "fixtures")
    continue()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    continue()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE vesk_test_support GTest::gtest_main GTest::gmock)
  target_precompile_headers(test_${name} REUSE_FROM vesk_test_support)
  if(EXISTS ${dir}/test.cmake)
    include(${dir}/test.cmake)
  endif()
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endforeach()
