#include "lib/utext.hpp"

#include <cstdio>
#include <regex>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "lib/json.hpp"

namespace utext {

static int32_t skip_leading(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  return begin;
}

std::string_view trim_start(std::string_view s) { return s.substr(static_cast<size_t>(skip_leading(s))); }

std::string trim(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t begin = skip_leading(s);
  int32_t end = static_cast<int32_t>(s.size());
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string_view trim_end(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t end = static_cast<int32_t>(s.size());
  while (end > 0) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, 0, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(0, static_cast<size_t>(end));
}

std::vector<std::string_view> words(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  std::vector<std::string_view> out;
  int32_t start = -1, at = 0;
  while (at < n) {
    int32_t next = at;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start >= 0) {
      out.push_back(s.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
    at = next;
  }
  if (start >= 0) out.push_back(s.substr(static_cast<size_t>(start)));
  return out;
}

// Nothing left once the end is trimmed: without making the trimmed text.
bool is_blank(std::string_view s) { return trim_end(s).empty(); }

std::string lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string nfc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return utf8_lossy(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString composed = form->normalize(u, status);
  if (U_FAILURE(status)) return utf8_lossy(s);
  std::string out;
  composed.toUTF8String(out);
  return out;
}

std::string yaml_quoted(std::string_view raw) {
  // A JSON string literal is a double-quoted YAML scalar (quotes, backslashes
  // and the C0 controls escaped); YAML also breaks lines at U+0085, U+2028
  // and U+2029 and refuses U+007F-U+009F and U+FEFF, U+FFFE, U+FFFF in a
  // stream, so those are escaped as well.
  const std::string text = jsonx::compact(json(utf8_lossy(raw)));
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  for (int32_t i = 0; i < n;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if ((c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) {
      char buf[16];  // room for any unsigned, though c is at most U+FFFF here
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(text, static_cast<size_t>(at), static_cast<size_t>(i - at));
    }
  }
  return out;
}

std::string yaml_scalar(std::string_view s) {
  // Conservative: anything YAML could read as another type (numbers, dates,
  // null, booleans), as structure or as an escape is quoted.
  static constexpr std::string_view kNotFirst = "-?:,[]{}#&*!|>'\"%@`<=~+.";
  static constexpr std::string_view kNowhere = ":#,[]{}\"'\\";
  if (s.empty() || kNotFirst.find(s.front()) != std::string_view::npos || s.front() == ' ' || s.back() == ' ')
    return yaml_quoted(s);
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 && c != ' ') return yaml_quoted(s);
    if (c == 0x7F || kNowhere.find(ch) != std::string_view::npos) return yaml_quoted(s);
  }
  if (yaml_quoted(s) != "\"" + std::string(s) + "\"") return yaml_quoted(s);
  static const char* const kWords[] = {"y", "n", "yes", "no", "on", "off", "true", "false", "null"};
  const std::string low = lower(s);
  for (const char* w : kWords)
    if (low == w) return yaml_quoted(s);
  // Numbers (decimal, octal, binary, hexadecimal, with "_" separators) and
  // dates; a word that merely starts with a digit ("2024-plan") stays plain.
  static const std::regex kNumberOrDate(
      R"(^(?:[0-9][0-9_]*(?:\.[0-9_]*(?:[eE][-+]?[0-9]+)?)?|0b[01_]+|0x[0-9a-fA-F_]+|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:[Tt ].*)?)$)");
  if (std::regex_match(s.begin(), s.end(), kNumberOrDate)) return yaml_quoted(s);
  return std::string(s);
}

}  // namespace utext
