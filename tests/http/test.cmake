# HTTPS test servers with certificates made at test time (cpp-httplib with OpenSSL).
pkg_check_modules(VESK_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_${name} PRIVATE PkgConfig::VESK_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
