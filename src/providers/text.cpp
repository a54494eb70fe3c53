/*
 * Splits UTF-8 text into characters, walks JSON by pointer and hides API keys in text. decode_at
 * measures one character, boundaries collects the offsets, and char_count, first_chars and
 * last_chars cut only at those offsets, so a multi-byte character is never split. mask_key and
 * scrub_key build on the same counting. The functions share no state, and at and str_at return
 * pointers into the caller's JSON, valid only while it lives unchanged.
 */
#include "providers/text.hpp"

#include "lib/utext.hpp"

#include <cstdint>
#include <vector>

namespace providers::text {

namespace {

// Decodes one character at `i`; `len` is its byte length (1 for a stray byte).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Number of continuation bytes the lead byte announces; 9 marks a byte that cannot start a
  // character. For example 0xE4 >> 4 is 0xE, so two more bytes follow.
  size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
  len = 1;
  if (n == 0) return c;
  // len is still 1 here, so the caller moves on one byte and retries there.
  if (n == 9 || i + n >= s.size()) return 0xFFFD;
  char32_t cp = n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k <= n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d >> 6) != 0x2) return 0xFFFD;
    cp = (cp << 6) | (d & 0x3F);
  }
  len = n + 1;
  return cp;
}

// Byte offsets where each character starts, plus the end.
std::vector<size_t> boundaries(std::string_view s) {
  std::vector<size_t> b;
  size_t i = 0, len = 0;
  while (i < s.size()) {
    b.push_back(i);
    decode_at(s, i, len);
    i += len;
  }
  b.push_back(s.size());
  return b;
}

}  // namespace

size_t char_count(std::string_view s) { return boundaries(s).size() - 1; }

std::string first_chars(std::string_view s, size_t n) {
  auto b = boundaries(s);
  // b holds one entry more than there are characters. "a你b" gives 0, 1, 4, 5, so n = 2 cuts at
  // b[2] = 4 and keeps "a你".
  if (n + 1 >= b.size()) return std::string(s);
  return std::string(s.substr(0, b[n]));
}

std::string last_chars(std::string_view s, size_t n) {
  auto b = boundaries(s);
  size_t count = b.size() - 1;
  if (n >= count) return std::string(s);
  return std::string(s.substr(b[count - n]));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

const json* at(const json& v, std::string_view pointer) {
  const json* cur = &v;
  size_t pos = 0;
  while (pos < pointer.size()) {
    if (pointer[pos] != '/') return nullptr;
    size_t next = pointer.find('/', pos + 1);
    if (next == std::string_view::npos) next = pointer.size();
    std::string token(pointer.substr(pos + 1, next - pos - 1));
    pos = next;
    if (cur->is_object()) {
      auto it = cur->find(token);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      // Array steps take plain digits only, so "-" and an empty token find nothing.
      if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos) return nullptr;
      size_t idx = std::stoul(token);
      if (idx >= cur->size()) return nullptr;
      cur = &(*cur)[idx];
    } else {
      return nullptr;
    }
  }
  return cur;
}

const std::string* str_at(const json& v, std::string_view pointer) {
  const json* p = at(v, pointer);
  return p && p->is_string() ? p->get_ptr<const std::string*>() : nullptr;
}

std::string mask_key(std::string_view key) {
  if (char_count(key) <= 4) return "****";
  return "****" + last_chars(key, 4);
}

std::string scrub_key(std::string text, std::string_view key) {
  const std::string k = utext::trim(key);
  // Shorter texts are no real key and would mangle ordinary words.
  if (char_count(k) < 8) return text;
  const std::string mask = mask_key(k);
  size_t pos = 0;
  while ((pos = text.find(k, pos)) != std::string::npos) {
    text.replace(pos, k.size(), mask);
    // Continues after the mask: a key such as "****abcd" masks to itself and would otherwise be
    // found forever.
    pos += mask.size();
  }
  return text;
}

}  // namespace providers::text
