/*
 * Registers the two note commands: merge_to_event answers with the path of the note it wrote,
 * save_user_note with null.
 */
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "notes/notes.hpp"

namespace notes {

void register_commands(cmd::Table& t) {
  t.task("merge_to_event", [](cmd::Args& a) -> Result<json> {
    auto uuids = a.req<std::vector<std::string>>("uuids");
    auto title = a.req<std::string>("title");
    // An empty list, a blank title or an unknown identifier comes back as an error before any file
    // is written.
    auto path = merge_to_event(uuids, title);
    if (!path) return Err(path.error());
    return json(*path);
  });
  t.task("save_user_note", [](cmd::Args& a) -> Result<json> {
    auto uuid = a.req<std::string>("uuid");
    auto note = a.req<std::string>("note");
    if (auto s = save_user_note(uuid, note); !s) return Err(s.error());
    return json(nullptr);
  });
}

}  // namespace notes
