/*
 * Builds the per-user paths and the default setting values on top of home(), which reads the
 * environment again on each call, so nothing here caches the home folder. The state-file builders
 * extend data_dir(), while the d_ functions serve the settings reader. Static initialisation also
 * runs one step with an effect: it hands the log path down once, computed from the environment at
 * program start.
 */
#include "config/paths.hpp"

#include <cstdlib>

#include "lib/fsx.hpp"
#include "lib/log.hpp"

namespace config {

// An unset variable and one that is not valid UTF-8 both come back as nullptr, so home() moves on
// to its next choice. The pointer belongs to the environment; home() copies the text into a string
// before returning.
static const char* env_utf8(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !fsx::valid_utf8(v)) return nullptr;
  return v;
}

// With neither HOME nor USERPROFILE usable, USER=ann gives "/Users/ann"; with no user name either,
// the result is "/Users/Shared".
std::string home() {
  if (const char* h = env_utf8("HOME")) return h;
  if (const char* h = env_utf8("USERPROFILE")) return h;
  const char* user = env_utf8("USER");
  if (!user) user = env_utf8("USERNAME");
  return std::string("/Users/") + (user ? user : "Shared");
}

std::string data_dir() { return home() + "/.veskshots"; }
// Spells out the folder name itself, so renaming the folder in data_dir() needs the same change
// here.
std::string config_path() { return home() + "/.veskshots/config.json"; }
std::string debug_log_path() { return data_dir() + "/debug.log"; }
// The shared layer's log lies below config: its path is handed down here, as
// the program starts, in every program that has these paths.
[[maybe_unused]] static const bool g_log_path_handed_down = (set_debug_log_path(debug_log_path), true);
std::string imports_dir() { return data_dir() + "/imports"; }
std::string temp_dir() { return data_dir() + "/tmp"; }
std::string imports_index_path() { return data_dir() + "/imports_index.json"; }
std::string classify_cache_path() { return data_dir() + "/classifications.json"; }
std::string processed_json_path() { return data_dir() + "/processed.json"; }
std::string manual_todos_path() { return data_dir() + "/manual_todos.json"; }
std::string subscriptions_path() { return data_dir() + "/subscriptions.json"; }
std::string subs_notified_path() { return data_dir() + "/subs_notified.json"; }
std::string research_board_path() { return data_dir() + "/research_board.json"; }

std::string d_vault_dir() { return home() + "/Screenshots Vault"; }
std::string d_digest_root() { return home() + "/screenshots analysis"; }
std::string d_scripts_dir() { return home() + "/VeskShots/scripts"; }
std::string d_py_bin() { return home() + "/screenshots analysis/.venv/bin/python"; }
std::string d_video_links_file() {
#ifdef __APPLE__
  return home() + "/Library/Mobile Documents/com~apple~CloudDocs/VeskShots/links.txt";
#else
  // No iCloud Drive here: a local file, which the first video run creates.
  return home() + "/Documents/VeskShots/links.txt";
#endif
}
std::string d_engine() { return "native"; }
std::string d_dialect() { return "obsidian"; }
std::string d_veskchef_base() { return "https://veskchef.veskos.app"; }
std::string d_storage() { return "unknown"; }

}  // namespace config
