#pragma once
// The home folder, the per-user data directory and the fixed state-file
// paths. Pure text builders: nothing here touches the disk.
#include <string>

namespace config {

std::string home();
std::string data_dir();
std::string config_path();
std::string debug_log_path();
std::string imports_dir();
// The app's own temporary folder, private to the user like the data
// directory (the system's /tmp is shared by every user).
std::string temp_dir();
std::string imports_index_path();
std::string classify_cache_path();
std::string processed_json_path();
std::string manual_todos_path();
std::string subscriptions_path();
std::string subs_notified_path();
std::string research_board_path();

// Defaults the settings reader applies when a key is absent; path defaults
// use the home folder of the moment they are applied.
std::string d_vault_dir();
std::string d_digest_root();
std::string d_scripts_dir();
std::string d_py_bin();
std::string d_video_links_file();
std::string d_engine();
std::string d_dialect();
std::string d_veskchef_base();
std::string d_storage();

}  // namespace config
