#pragma once
// Small readers of the services' answers, shared by the book lookups.
#include <optional>
#include <string>

#include "lib/json.hpp"

namespace books::detail {

// The string at `key`, or "" when absent or not a string.
inline std::string str_of(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

}  // namespace books::detail
