// The intake commands the pages call when they open and after each filing.
#include "commands/dispatcher.hpp"
#include "intake/processed.hpp"
#include "intake/recent.hpp"

namespace intake {

void register_commands(cmd::Table& t) {
  t.task("list_recent_screenshots", [](cmd::Args& a) -> Result<json> {
    return list_recent_screenshots(a.opt<uint32_t>("days").value_or(1)).to_json();
  });
  t.task_text("get_processed_map", [](cmd::Args&) { return processed_map_text(); });
}

}  // namespace intake
