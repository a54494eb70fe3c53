# HTTPS test servers with certificates made at test time (cpp-httplib with OpenSSL).
pkg_check_modules(VESK_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(test_${name} PRIVATE PkgConfig::VESK_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
pkg_get_variable(VESK_GIO_MODULE_DIR gio-2.0 giomoduledir)
target_compile_definitions(test_${name} PRIVATE VESK_GIO_MODULE_DIR="${VESK_GIO_MODULE_DIR}")
