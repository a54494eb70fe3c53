// Placeholder until the applier lands.
#include "vault/actions.hpp"

namespace vault {
void start_auto_accept(std::vector<ActionIn>) {}
}  // namespace vault
