#include "lib/json.hpp"

namespace jsonx {
std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string pretty(const json& v) { return v.dump(2, ' ', false, json::error_handler_t::replace); }
bool too_deep(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<json> parse(std::string_view text) {
  if (too_deep(text, kMaxDepth)) return std::nullopt;
  json v = json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}
}  // namespace jsonx
