# The editor's reading of front matter: libyaml, a YAML parser apart from the app.
pkg_check_modules(VESK_YAML REQUIRED IMPORTED_TARGET yaml-0.1)
target_link_libraries(test_vaulteditor PRIVATE PkgConfig::VESK_YAML)
