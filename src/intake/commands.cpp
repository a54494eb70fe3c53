// The intake commands the pages call when they open and after each filing.
#include "commands/dispatcher.hpp"
#include "intake/processed.hpp"
#include "intake/recent.hpp"
#include "lib/statefile.hpp"

namespace intake {

void register_commands(cmd::Table& t) {
  t.task("list_recent_screenshots", [](cmd::Args& a) -> Result<json> {
    return list_recent_screenshots(a.opt<uint32_t>("days").value_or(1)).to_json();
  });
  t.task_text("get_processed_map", [](cmd::Args&) -> Result<std::shared_ptr<const std::string>> {
    auto map = get_processed_map_kept();
    if (!map) return Err(map.error());
    // The answer's text is kept with the map it was made from.
    static statefile::Derived<std::string, ProcessedMap> answer;
    return answer.get(*map, [](const ProcessedMap& m) {
      json out = json::object();
      for (const auto& [uuid, entry] : m) out[uuid] = entry.to_json();
      return jsonx::compact(out);
    });
  });
}

}  // namespace intake
