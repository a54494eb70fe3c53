#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "update/bundle.hpp"
#include "update/open_app.hpp"
#include "update/updater.hpp"

namespace update {

void register_commands(cmd::Table& t) {
  t.task("open_app", [](cmd::Args& a) -> Result<json> {
    auto name = a.req<std::string>("name");
    auto path = a.opt<std::string>("path");
    if (auto st = open_app(name, path); !st) return Err(st.error());
    return json(nullptr);
  });
  // Works headless too: a check changes nothing.
  t.task("check_for_update", [](cmd::Args&) -> Result<json> { return check_for_update(production_config()); });
  t.task("install_update", [](cmd::Args& a) -> Result<json> {
    app::AppHandle& handle = a.app();  // the restart needs the window; headless runs fail here, before any change
    return install_update(production_config(), running_bundle, [&handle] { handle.restart(); });
  });
}

}  // namespace update
