// The apply_actions command and its two engines.
#include "anthropic/anthropic.hpp"
#include "commands/dispatcher.hpp"
#include "config/config.hpp"
#include "lib/utext.hpp"
#include "photos/helper.hpp"
#include "vault/apply_script.hpp"

namespace vault {

proc::Output run_apply_script(const std::vector<ActionIn>& actions) {
  const auto c = config::cfg();
  json list = json::array();
  for (const auto& a : actions) list.push_back(a.to_json());
  json doc = json::object();
  doc["actions"] = std::move(list);
  proc::Options o;
  o.input = jsonx::compact(doc);
  return proc::run({config::py_bin(), c.scripts_dir + "/apply_actions.py"}, o);
}

// Only the wait status is copied into an otherwise default HelperOutput, whose status_text does
// the wording, so script exits read like photo helper exits.
std::string exit_text(const proc::Output& out) {
  photos::HelperOutput status;
  status.wait_status = out.wait_status;
  return status.status_text();
}

Result<ApplyOutput> apply_actions(const std::vector<ActionIn>& actions) {
  if (config::cfg().engine != "python") return apply_actions_native(actions);
  // The script files what it is handed: a file that is no image stops the
  // whole call before it starts, as any failure of this engine does.
  for (const auto& a : actions) {
    // An absent strategy reads as "soft", so a delete without one is skipped below, while a delete
    // with "archive" has its image checked like an accept.
    const bool files = a.type == "accept" || a.type == "change" ||
                       (a.type == "delete" && a.delete_strategy.value_or("soft") == "archive");
    if (!files) continue;
    if (auto image = anthropic::check_image(a.path, anthropic::ImageUse::File); !image) return Err(image.error());
  }
  // The checks go in this order because a script that never started has no exit status to report,
  // and its standard output is parsed only after a successful exit.
  const auto out = run_apply_script(actions);
  if (!out.started) return Err("spawn apply_actions.py: " + out.start_error);
  if (!out.ok()) return Err("apply_actions.py exit " + exit_text(out) + ": " + utext::utf8_lossy(out.err));
  auto parsed = rec::from_text<ApplyOutput>(out.out);
  if (!parsed) return Err("parse apply json: " + parsed.error());
  return std::move(*parsed);
}

void register_commands(cmd::Table& t) {
  // An Err fails the whole command; an action that fails by itself in the native engine still
  // comes back in a successful reply, with ok false in its result.
  t.task("apply_actions", [](cmd::Args& a) -> Result<json> {
    const auto actions = a.req<std::vector<ActionIn>>("actions");
    auto applied = apply_actions(actions);
    if (!applied) return Err(applied.error());
    return applied->to_json();
  });
}

}  // namespace vault
