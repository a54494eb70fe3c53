// Placeholder until the drawer-note writer lands.
#include "vault/actions.hpp"
#include "vault/vault.hpp"

namespace vault {
// Every call fails before any file is touched, whatever the arguments.
Result<ChangeResult> change_category(const std::string&, const std::string&, const std::string&,
                                     const std::vector<std::string>&) {
  return Err("vault writer not built");
}
std::optional<std::string> model_category_of(const std::string&) { return std::nullopt; }
// Carries the action's own uuid, so a caller can still match the failure to its screenshot.
ActionResult handle_accept_or_change(const ActionIn& action) {
  return ActionResult{action.uuid, false, "vault writer not built"};
}
}  // namespace vault
