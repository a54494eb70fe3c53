#pragma once
// Answers written straight into their JSON text, for answers too large to
// build as a tree first (a whole library of screenshots).
#include <string>

#include "lib/json.hpp"

namespace jsonx {

// Appends `s` as a JSON string, escaped exactly as compact() escapes it.
void append_string(std::string& out, std::string_view s);
// A value already written as compact JSON text: compact() writes its bytes
// out as they are. It travels as a binary value of a subtype no other
// binary value carries.
json encoded(const std::string& text);
// The bytes of such a value; null for any other value.
const json::binary_t* encoded_text(const json& v);

}  // namespace jsonx
