// The library grid and the search palette read through these two commands.
#include "commands/dispatcher.hpp"
#include "library/library.hpp"

namespace library {

void register_commands(cmd::Table& t) {
  t.task("list_library", [](cmd::Args&) -> Result<json> {
    auto rows = list_library();
    if (!rows) return Err(rows.error());
    json out = json::array();
    out.get_ref<json::array_t&>().reserve(rows->size());
    for (auto& r : *rows) out.push_back(std::move(r).to_json());
    return out;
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
