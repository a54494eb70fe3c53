# The application manifest: identity, windows, capability and update feed
# (data files compiled into vesk_core), the embedded web UI, and the
# GUI-free half of the desktop host that the unit tests link.

find_package(PkgConfig REQUIRED)
pkg_check_modules(VESK_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(VESK_GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)

# ---- manifest data -------------------------------------------------------
set(VESK_MANIFEST_DIR ${CMAKE_SOURCE_DIR}/manifest)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${VESK_MANIFEST_DIR}/app.json ${VESK_MANIFEST_DIR}/capability.json)
file(READ ${VESK_MANIFEST_DIR}/app.json VESK_MANIFEST_APP_JSON)
file(READ ${VESK_MANIFEST_DIR}/capability.json VESK_MANIFEST_CAPABILITY_JSON)
configure_file(${VESK_MANIFEST_DIR}/src/manifest_data.cpp.in
  ${CMAKE_BINARY_DIR}/generated/manifest_data.cpp @ONLY)
target_sources(vesk_core PRIVATE
  ${VESK_MANIFEST_DIR}/src/manifest.cpp ${CMAKE_BINARY_DIR}/generated/manifest_data.cpp)
target_include_directories(vesk_core PUBLIC ${VESK_MANIFEST_DIR}/include)

# ---- embedded web UI -------------------------------------------------------
# VESK_UI_DIR empty means: ui/dist when the UI has been built, otherwise the
# small fallback page kept with the manifest.
set(VESK_UI_DIR "" CACHE PATH "Folder of built web UI files to embed (empty: ui/dist if present, else manifest/fallback-ui)")
file(GLOB _vesk_ui_top CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)  # reconfigure when ui/dist appears
if(VESK_UI_DIR)
  set(VESK_UI_SOURCE ${VESK_UI_DIR})
elseif(EXISTS ${CMAKE_SOURCE_DIR}/ui/dist/index.html)
  set(VESK_UI_SOURCE ${CMAKE_SOURCE_DIR}/ui/dist)
else()
  set(VESK_UI_SOURCE ${VESK_MANIFEST_DIR}/fallback-ui)
endif()
message(STATUS "Embedding web UI from ${VESK_UI_SOURCE}")

add_executable(embed-assets ${CMAKE_SOURCE_DIR}/tools/embed-assets.cpp)
# Script digests through nettle, as the app's: OpenSSL is for the tests alone.
pkg_check_modules(VESK_NETTLE REQUIRED IMPORTED_TARGET nettle)
target_link_libraries(embed-assets PRIVATE PkgConfig::VESK_BROTLI PkgConfig::VESK_NETTLE)

# vesk_embed_assets(<target> <source dir> <function>): a static library whose
# one function answers the compressed table of that folder.
function(vesk_embed_assets target dir fn)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${dir}/*)
  set(_out ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  add_custom_command(OUTPUT ${_out}
    COMMAND embed-assets ${dir} ${_out} ${fn}
    DEPENDS embed-assets ${_files}
    COMMENT "Embedding web files from ${dir}" VERBATIM)
  add_library(${target} STATIC ${_out})
  target_link_libraries(${target} PUBLIC vesk_host_logic)
endfunction()

# ---- GUI-free host logic -------------------------------------------------
file(GLOB VESK_HOST_LOGIC_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/host/logic/*.cpp)
add_library(vesk_host_logic STATIC ${VESK_HOST_LOGIC_SOURCES})
target_link_libraries(vesk_host_logic PUBLIC vesk_core PkgConfig::VESK_BROTLI PkgConfig::VESK_GLIB)

vesk_embed_assets(vesk_ui_assets ${VESK_UI_SOURCE} assets::ui_table)
