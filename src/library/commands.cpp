// The library grid and the search palette read through these two commands.
#include "commands/dispatcher.hpp"
#include "lib/json_encoded.hpp"
#include "library/library.hpp"

namespace library {

void register_commands(cmd::Table& t) {
  t.task("list_library", [](cmd::Args&) -> Result<json> {
    auto text = list_library_text();
    if (!text) return Err(text.error());
    return jsonx::encoded(**text);
  });
  t.task("search_screenshots", [](cmd::Args& a) -> Result<json> {
    const auto query = a.req<std::string>("query");
    const auto limit = a.opt<uint64_t>("limit").value_or(kDefaultSearchLimit);
    json out = json::array();
    for (const auto& r : search_screenshots(query, limit)) out.push_back(r.to_json());
    return out;
  });
}

}  // namespace library
