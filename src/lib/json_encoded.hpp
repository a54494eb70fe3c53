#pragma once
// Answers written straight into their JSON text, for answers too large to
// build as a tree first (a whole library of screenshots).
#include <string>

#include "lib/json.hpp"

namespace jsonx {

// Appends `s` as a JSON string, escaped exactly as compact() escapes it.
void append_string(std::string& out, std::string_view s);

}  // namespace jsonx
