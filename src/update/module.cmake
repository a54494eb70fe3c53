# Self-update and app launching: signature checks (libsodium), package
# unpacking (libarchive) and the desktop's application launcher (GIO).
pkg_check_modules(VESK_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(VESK_GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
find_package(LibArchive REQUIRED)
target_link_libraries(vesk_core PRIVATE PkgConfig::VESK_SODIUM PkgConfig::VESK_GIO LibArchive::LibArchive)
