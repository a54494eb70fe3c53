// The library grid and the search palette read through these two commands.
#include "commands/dispatcher.hpp"
#include "library/library.hpp"

namespace library {

void register_commands(cmd::Table& t) {
  t.task_text("list_library", [](cmd::Args&) { return list_library_text(); });
  t.task("search_screenshots", [](cmd::Args& a) -> Result<json> {
    const auto query = a.req<std::string>("query");
    const auto limit = a.opt<uint64_t>("limit").value_or(kDefaultSearchLimit);
    json out = json::array();
    for (const auto& r : search_screenshots(query, limit)) out.push_back(r.to_json());
    return out;
  });
}

}  // namespace library
