#pragma once
// The project's JSON value type keeps insertion order: files and the wire
// carry keys in the order records declare them.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <optional>

using json = nlohmann::ordered_json;

namespace jsonx {
// Compact text without whitespace; invalid UTF-8 in strings is replaced
// rather than throwing, so a stray byte never fails a write.
std::string compact(const json& v);
// Pretty text, two-space indent, no trailing newline.
std::string pretty(const json& v);
// Parses one JSON document; absent when the text is not exactly one value.
std::optional<json> parse(std::string_view text);
}  // namespace jsonx
