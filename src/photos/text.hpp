#pragma once
// Text helpers for the bytes the photo bridge and its helper hand back.
#include <string>
#include <string_view>

namespace photos {

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The first `n` characters of a valid UTF-8 text.
std::string first_chars(std::string_view text, size_t n);
// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

}  // namespace photos
