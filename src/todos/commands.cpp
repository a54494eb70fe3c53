#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "todos/todos.hpp"

namespace todos {

void register_commands(cmd::Table& t) {
  t.task("get_today_todos", [](cmd::Args&) -> Result<json> {
    auto today = get_today_todos();
    if (!today) return Err(today.error());
    return today->to_json();
  });
  t.task("add_manual_todo", [](cmd::Args& a) -> Result<json> {
    auto item = add_manual_todo(a.req<std::string>("text"));
    if (!item) return Err(item.error());
    return item->to_json();
  });
  t.task("toggle_manual_todo", [](cmd::Args& a) -> Result<json> {
    if (auto s = toggle_manual_todo(a.req<std::string>("uuid")); !s) return Err(s.error());
    return json(nullptr);
  });
  t.task("delete_manual_todo", [](cmd::Args& a) -> Result<json> {
    if (auto s = delete_manual_todo(a.req<std::string>("uuid")); !s) return Err(s.error());
    return json(nullptr);
  });
}

}  // namespace todos
