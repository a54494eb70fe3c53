# The fake update feed speaks HTTPS (cpp-httplib with OpenSSL); the
# launcher tests run the real command table through vesk-invoke.
pkg_check_modules(VESK_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_${name} PRIVATE PkgConfig::VESK_HTTPLIB OpenSSL::SSL)
find_package(LibArchive REQUIRED)
target_link_libraries(test_${name} PRIVATE LibArchive::LibArchive)
add_dependencies(test_${name} vesk-invoke)
