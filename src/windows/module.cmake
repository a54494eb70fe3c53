# Side windows: file addresses come from GLib.
pkg_check_modules(VESK_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
target_link_libraries(vesk_core PRIVATE PkgConfig::VESK_GLIB)
