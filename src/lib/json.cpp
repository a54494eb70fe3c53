#include "lib/json.hpp"

namespace jsonx {
std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string pretty(const json& v) { return v.dump(2, ' ', false, json::error_handler_t::replace); }
std::optional<json> parse(std::string_view text) {
  json v = json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}
}  // namespace jsonx
