#pragma once
// The library of filed screenshots and the caption search: read-only views
// joining the classification cache, the processed records and the image
// lookup.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace cmd {
class Table;
}

namespace library {

struct SearchResult {
  std::string uuid;
  std::string caption;
  std::optional<std::string> category;
  std::optional<std::string> thumb_path;
  std::optional<std::string> added_at;
  json to_json() const;
};

inline constexpr uint64_t kDefaultSearchLimit = 40;

// Accepted, changed and personal screenshots (not noise), newest first, as
// the answer's compact JSON text: one object per screenshot with uuid,
// category, ts, caption, thumb_path, vault_file and obsidian_uri (null when
// absent), in that order. Shared: the same text is answered again while
// nothing it was made from changed.
Result<std::shared_ptr<const std::string>> list_library_text();

// Cached captions holding the query (trimmed, letter case ignored), the
// earliest match first; at most `limit`. Never fails.
std::vector<SearchResult> search_screenshots(const std::string& query, uint64_t limit);

void register_commands(cmd::Table& t);

}  // namespace library
