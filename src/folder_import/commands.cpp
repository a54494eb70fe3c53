// The page's way to run an import now: the onboarding view passes the
// folders being edited; without folders the configured ones are scanned.
#include "commands/dispatcher.hpp"
#include "folder_import/folder_import.hpp"

namespace folder_import {

void register_commands(cmd::Table& t) {
  t.task("scan_folders_now", [](cmd::Args& a) -> Result<json> {
    auto folders = a.opt<std::vector<std::string>>("folders");
    if (folders && !folders->empty()) return scan_folders_in(*folders).to_json();
    return scan_watch_folders().to_json();
  });
}

}  // namespace folder_import
