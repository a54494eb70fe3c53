#pragma once
// Small text helpers shared by the model and search clients: Unicode-aware
// counting (model replies are often Chinese), JSON pointer
// look-ups that never throw, and key masking for anything a user may see.
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace providers::text {

// Number of Unicode scalar values (invalid bytes count one each).
size_t char_count(std::string_view s);
// The first / last `n` characters.
std::string first_chars(std::string_view s, size_t n);
std::string last_chars(std::string_view s, size_t n);
// ASCII letters lower-cased, everything else kept.
std::string ascii_lower(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
bool contains(std::string_view s, std::string_view part);

// The value at a JSON pointer ("/a/0/b"), or null when any step is missing
// or of another type.
const json* at(const json& v, std::string_view pointer);
// The text at a pointer, or absent.
const std::string* str_at(const json& v, std::string_view pointer);

// "****" followed by the key's last four characters; a key of four
// characters or fewer is masked whole.
std::string mask_key(std::string_view key);
// `text` with every occurrence of the (trimmed) key replaced by its mask.
std::string scrub_key(std::string text, std::string_view key);

}  // namespace providers::text
