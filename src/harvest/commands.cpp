/*
 * Exposes the harvest as three tasks; the two setters turn a failed Status into the command's
 * error and answer JSON null on success.
 */
#include "commands/dispatcher.hpp"
#include "harvest/harvest.hpp"

namespace harvest {

void register_commands(cmd::Table& t) {
  t.task("get_harvest", [](cmd::Args& a) -> Result<json> {
    return get_harvest(a.opt<std::vector<std::string>>("keys"));
  });
  t.task("mark_listened", [](cmd::Args& a) -> Result<json> {
    auto uuid = a.req<std::string>("uuid");
    if (auto st = mark_listened(uuid, a.req<bool>("value")); !st) return Err(st.error());
    return json(nullptr);
  });
  t.task("set_book_status", [](cmd::Args& a) -> Result<json> {
    auto uuid = a.req<std::string>("uuid");
    // Without a status both flags are cleared, just as with an unknown word.
    if (auto st = set_book_status(uuid, a.opt<std::string>("status")); !st) return Err(st.error());
    return json(nullptr);
  });
}

}  // namespace harvest
