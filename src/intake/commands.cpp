// The intake commands the pages call when they open and after each filing.
#include "commands/dispatcher.hpp"
#include "intake/processed.hpp"
#include "intake/recent.hpp"
#include "lib/json_encoded.hpp"
#include "lib/statefile.hpp"

namespace intake {

void register_commands(cmd::Table& t) {
  t.task("list_recent_screenshots", [](cmd::Args& a) -> Result<json> {
    return list_recent_screenshots(a.opt<uint32_t>("days").value_or(1)).to_json();
  });
  t.task_text("get_processed_map", [](cmd::Args&) -> Result<std::shared_ptr<const std::string>> {
    auto map = get_processed_map();
    if (!map) return Err(map.error());
    // The answer's text is kept with the map it was made from, and written
    // straight (the map's order, each record's keys as to_json() writes them).
    static statefile::Derived<std::string, ProcessedMap> answer;
    return answer.get(*map, [](const ProcessedMap& m) {
      std::string out;
      out.reserve(m.size() * 200);
      auto put = [&out](const char* key, const std::optional<std::string>& v) {
        out += key;
        if (v) jsonx::append_string(out, *v);
        else out += "null";
      };
      out += '{';
      for (const auto& [uuid, e] : m) {
        if (out.size() > 1) out += ',';
        jsonx::append_string(out, uuid);
        out += ":{\"action\":";
        jsonx::append_string(out, e.action);
        put(",\"category\":", e.category);
        out += ",\"ts\":";
        jsonx::append_string(out, e.ts);
        put(",\"vault_file\":", e.vault_file);
        put(",\"obsidian_uri\":", e.obsidian_uri);
        out += '}';
      }
      out += '}';
      return out;
    });
  });
}

}  // namespace intake
