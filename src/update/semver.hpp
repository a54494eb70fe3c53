#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build
// parts) as release feeds write them, and their precedence order.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace update {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // build metadata; no part of the order

  std::string str() const;
  // Precedence: numbers, then a release above its pre-releases, then the
  // pre-release identifiers one by one (numeric below alphanumeric).
  std::strong_ordering operator<=>(const Version& o) const;
  bool operator==(const Version& o) const { return (*this <=> o) == 0; }
};

// Strict parse of "1.2.3", "1.2.3-rc.1+build.5"; leading "v" characters are
// dropped first ("v1.2.3" reads as 1.2.3).
Result<Version> parse_version(std::string_view text);

}  // namespace update
