#pragma once
// The process-wide settings: cache, first load with migration, save rule,
// derived paths and source lists.
#include <optional>
#include <string>
#include <vector>

#include "config/paths.hpp"
#include "config/settings.hpp"
#include "lib/result.hpp"

namespace config {

// A copy of the cached settings; the first call loads (and migrates) them.
AppConfig cfg();
Status save_cfg(const AppConfig& c);
Status write_config_file(const AppConfig& c);
Status write_private(const std::string& dest, std::string_view bytes);
void sync_legacy_mirror(AppConfig& c);
std::optional<std::string> config_load_error();
std::string source_id(const std::string& kind, const std::string& path);
std::string classify_engine_label();

// Last path component by the usual rules, absent for "", "/" and "..".
std::optional<std::string> last_component(const std::string& path);

// Derived from the settings.
std::string processed_dir();
std::string vault_name();
std::string py_bin();
std::vector<SourceCfg> enabled_sources();
std::vector<std::string> enabled_folder_paths(const std::vector<SourceCfg>& sources);
std::vector<std::string> asset_scope_dirs();
std::optional<std::string> mac_screenshot_dir();

// Removes the temporary files that writes killed mid-way left wherever the
// app writes through them: the data folder (trash, imports, archives and
// settings included), the vault with its plans, the processed folder and
// the video links file's folder (that file's own temporaries only).
// Run at every start of the app and of the headless tool. Answers how many
// went.
size_t remove_interrupted_writes();

// Test hook: forget the cached settings and load error (a fresh process).
void reset_for_tests();

}  // namespace config

// Opens the asset_scope_dirs to the page's asset protocol; no-op while the
// application handle is empty.
void refresh_asset_scope();
