#pragma once
// Unicode-aware text helpers for labels, hints, fingerprints and model
// answers: "trimmed" everywhere means the Unicode White_Space characters
// (the ideographic space U+3000 included) removed from both ends.
#include <string>
#include <string_view>
#include <vector>

namespace utext {

std::string trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// The pieces between runs of white space, empty pieces dropped.
std::vector<std::string_view> words(std::string_view s);
bool is_blank(std::string_view s);
// Full Unicode lower-casing (special and final-sigma rules included), as used
// to compare entity names without regard to letter case.
std::string lower(std::string_view s);

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace utext
