/*
 * Converts between UTF-8 bytes and code points, and measures or cuts text by code point. Decoding
 * uses ICU's macros, while encoding is written out by hand in append, which encode calls for each
 * character. Counting goes through a full decode, but take_chars steps over the bytes in place, so
 * what it keeps is copied unchanged, ill-formed bytes included.
 */
#include "video/chars.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace video_text {

std::u32string decode(std::string_view s) {
  std::u32string out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT gives a negative value for an ill-formed sequence but still moves i forward, so the
    // loop ends on any input.
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 takes this branch: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(const std::u32string& s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append(out, c);
  return out;
}

std::string take_chars(std::string_view s, size_t n) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t len = static_cast<int32_t>(s.size());
  int32_t i = 0;
  for (size_t k = 0; k < n && i < len; ++k) U8_FWD_1(p, i, len);
  return std::string(s.substr(0, static_cast<size_t>(i)));
}

size_t char_count(std::string_view s) { return decode(s).size(); }

// The views point into `text`, so its bytes must outlive them. Empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text, bool cr_at_end) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if ((nl != std::string_view::npos || cr_at_end) && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bool is_ws(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

}  // namespace video_text
