/*
 * Percent-encodes bytes in one append-only loop, which url_encode runs on a fresh string.
 */
#include "lib/url.hpp"

std::string url_encode(std::string_view s) {
  std::string out;
  // Worst case, every byte becomes three.
  out.reserve(s.size() * 3);
  url_encode_into(out, s);
  return out;
}

void url_encode_into(std::string& out, std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  // Unsigned keeps the shift below non-negative: 0xE9 gives indexes 14 and 9, so %E9.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}
