// The intake commands the pages call when they open and after each filing.
#include "commands/dispatcher.hpp"
#include "intake/processed.hpp"
#include "intake/recent.hpp"

namespace intake {

void register_commands(cmd::Table& t) {
  t.task("list_recent_screenshots", [](cmd::Args& a) -> Result<json> {
    return list_recent_screenshots(a.opt<uint32_t>("days").value_or(1)).to_json();
  });
  t.task("get_processed_map", [](cmd::Args&) -> Result<json> {
    auto map = get_processed_map();
    if (!map) return Err(map.error());
    json out = json::object();
    for (const auto& [uuid, entry] : *map) out[uuid] = entry.to_json();
    return out;
  });
}

}  // namespace intake
