/*
 * Exposes the settings to the page: reading and saving the record, the folders derived from it,
 * the load error and two folder lookups. Failures return as error text, and a null value means
 * there is nothing to report.
 */
#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "config/config.hpp"

namespace config {

static json derived_paths() {
  json j = json::object();
  j["vault_dir"] = cfg().vault_dir;
  j["vault_name"] = vault_name();
  j["plans_dir"] = cfg().vault_dir + "/.plans";
  j["digest_root"] = cfg().digest_root;
  j["data_dir"] = data_dir();
  j["research_dir"] = cfg().vault_dir + "/wiki/Research";
  return j;
}

void register_commands(cmd::Table& t) {
  t.task("get_app_config", [](cmd::Args&) -> Result<json> { return cfg().to_json(); });

  t.task("save_app_config", [](cmd::Args& a) -> Result<json> {
    AppConfig c = a.req<AppConfig>("config");
    auto st = save_cfg(c);
    if (!st) return Err(st.error());
    // Runs after the save because it reads the folders from the cached settings, which save_cfg
    // has just replaced; without a window it does nothing.
    refresh_asset_scope();
    return json(nullptr);
  });

  t.task("get_paths", [](cmd::Args&) -> Result<json> { return derived_paths(); });

  t.task("get_config_error", [](cmd::Args&) -> Result<json> {
    auto e = config_load_error();
    return e ? json(*e) : json(nullptr);
  });

  t.immediate("mac_screenshot_dir", []() -> json {
    auto d = mac_screenshot_dir();
    return d ? json(*d) : json(nullptr);
  });

  t.task("pick_folder", [](cmd::Args& a) -> Result<json> {
    // Taken first, so a headless call fails here before the prompt is read.
    app::AppHandle& h = a.app();
    std::string prompt = a.req<std::string>("prompt");
    auto r = h.pick_folder(prompt);
    if (!r) return Err("dialog: " + r.error());
    return *r ? json(**r) : json(nullptr);
  });
}

}  // namespace config
