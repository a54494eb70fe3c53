#pragma once
// Character-level helpers for the video inbox's text rules, which count and
// cut in Unicode scalar values rather than bytes.
#include <string>
#include <string_view>
#include <vector>

namespace video_text {

// Scalar values of UTF-8 text; an invalid byte becomes U+FFFD.
std::u32string decode(std::string_view s);
std::string encode(const std::u32string& s);
void append(std::string& out, char32_t c);
// The first `n` scalar values.
std::string take_chars(std::string_view s, size_t n);
size_t char_count(std::string_view s);
// Lines split at "\n"; no extra empty line after a final "\n". A "\r"
// before the "\n" is dropped, and, with `cr_at_end`, also one that ends
// the last line.
std::vector<std::string_view> split_lines(std::string_view text, bool cr_at_end);
// Unicode White_Space.
bool is_ws(char32_t c);

}  // namespace video_text
