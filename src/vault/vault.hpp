#pragma once
// Filing classified screenshots into the Markdown vault.
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace vault {

// The outcome of filing one screenshot into a cluster.
struct ChangeResult {
  std::string filed_caption;               // the caption that went with the filing
  std::vector<std::string> entity_notes;   // vault-relative paths of entity notes touched
};

// Files the image at `source` under `category` with `caption`, appending it to
// the entity notes of `entities`; runs under the inbox lock.
Result<ChangeResult> change_category(const std::string& source, const std::string& category,
                                     const std::string& caption, const std::vector<std::string>& entities);

// The cluster id the classification cache holds for a screenshot, if any.
std::optional<std::string> model_category_of(const std::string& uuid);

}  // namespace vault
