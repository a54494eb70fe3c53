// Placeholder until the drawer-note writer lands.
#include "vault/vault.hpp"

namespace vault {
Result<ChangeResult> change_category(const std::string&, const std::string&, const std::string&,
                                     const std::vector<std::string>&) {
  return Err("vault writer not built");
}
}  // namespace vault
