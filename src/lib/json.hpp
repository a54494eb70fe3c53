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
// Nesting deeper than this is a parse error everywhere (the strict record
// reader has the same limit): a hostile file cannot exhaust the stack or
// grow without bound when it is written back indented.
inline constexpr int kMaxDepth = 128;
// True when arrays and objects in `text` nest deeper than `limit`.
bool too_deep(std::string_view text, int limit);
// Parses one JSON document; absent when the text is not exactly one value
// or nests deeper than kMaxDepth.
std::optional<json> parse(std::string_view text);
}  // namespace jsonx
