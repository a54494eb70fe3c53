// The today card starts a quick scan and polls how it is going.
#include "commands/dispatcher.hpp"
#include "quickscan/quickscan.hpp"

namespace quickscan {

void register_commands(cmd::Table& t) {
  t.task("quick_scan_today", [](cmd::Args&) -> Result<json> {
    auto r = quick_scan_today();
    if (!r) return Err(r.error());
    return json(nullptr);
  });
  t.task("get_quick_scan_status", [](cmd::Args&) -> Result<json> { return get_quick_scan_status().to_json(); });
}

}  // namespace quickscan
