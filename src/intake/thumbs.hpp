#pragma once
// Where a screenshot's image lives: the vault's filed copy first, then the
// older pipeline's folders, the import store and the Photos export cache.
#include <optional>
#include <string>
#include <vector>

namespace intake {

// The candidate paths for an identifier, in lookup order (twenty-four of
// them), named by the identifier made one safe file-name component.
std::vector<std::string> thumb_candidates(const std::string& uuid);

// The first candidate that exists (any kind of entry, links followed),
// exactly as built; absent when none does. Never fails.
std::optional<std::string> find_thumb(const std::string& uuid);

}  // namespace intake
