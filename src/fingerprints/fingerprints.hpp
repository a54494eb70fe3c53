#pragma once
// Fingerprint discovery: names and domains that recur across the
// classification cache, above all those filed into several clusters — the
// mark of the user's own product — offered as fingerprint candidates.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace fingerprint {

struct Candidate {
  std::string text;  // the name as written (trimmed), or the domain lower-cased
  std::string kind;  // "name" or "domain"
  uint32_t count = 0;
  uint32_t spread = 0;
  std::vector<std::string> categories;  // distinct cluster ids, byte order
  double score = 0;                     // sqrt(count) + 2 * spread

  json to_json() const;
};

// Products and platforms everybody sees; never offered. Compared trimmed,
// ASCII letters without regard to case.
bool is_well_known(std::string_view text);

// The best `limit` candidates from the classification cache, best first; a
// missing or unreadable cache gives none.
std::vector<Candidate> discover(size_t limit);

}  // namespace fingerprint
