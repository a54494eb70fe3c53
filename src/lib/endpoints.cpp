/*
 * Cleans up an environment override, falling back to the compiled default when nothing remains.
 */
#include "lib/endpoints.hpp"

#include <cstdlib>

namespace endpoints {

std::string base(const char* name, const std::string& compiled_default) {
  const std::string var = std::string("VESKOS_ENDPOINT_") + name;
  const char* v = std::getenv(var.c_str());
  if (!v) return compiled_default;
  std::string s(v);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
  // Tested after the trim, so blanks alone count as unset; below, "a//" becomes "a" but a lone "/"
  // stays.
  if (s.empty()) return compiled_default;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace endpoints
