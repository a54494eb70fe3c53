#include "lib/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "lib/fsx.hpp"
#include "lib/json_encoded.hpp"

template class nlohmann::basic_json<jsonx::indexed_map>;

namespace jsonx {

namespace {

// nlohmann's text, compact and pretty, written straight into one string:
// every command answer and every state file goes through here, and the
// library's serializer spends most of its time on per-byte output calls.
// Floats are laid out as the library lays them out, but with the shortest
// digits that read back to the same value (the library's digits are not
// always the shortest). Binary values and strings that are not valid UTF-8
// (replaced as the library replaces them) are still written by the library.
std::string nlohmann_text(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Eight bytes at a time: whether any has its high bit set, and whether any
// must be escaped (below 0x20, '"' or '\').
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;
uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
bool zero_byte(uint64_t w) { return ((w - kOnes) & ~w & kHigh) != 0; }
bool needs_escape(uint64_t w) {
  return ((w - kOnes * 0x20) & ~w & kHigh) != 0 || zero_byte(w ^ (kOnes * '"')) || zero_byte(w ^ (kOnes * '\\'));
}
bool ascii(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8)
    if (load8(s.data() + i) & kHigh) return false;
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

void put_string(std::string& out, std::string_view s) {
  if (!ascii(s) && !fsx::valid_utf8(s)) {
    out += nlohmann_text(json(std::string(s)));
    return;
  }
  static const char* const kHex = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size() && !needs_escape(load8(s.data() + i))) {
      i += 8;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s, run, i - run);
    run = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(s.substr(run));
  out += '"';
}

template <class Int>
void put_int(std::string& out, Int n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// The shortest digits of a finite double that is not zero, as
// digits * 10^exponent: what std::to_chars gives without a precision.
void shortest_digits(double d, char* digits, int& len, int& exponent) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  len = 0;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[len++] = *p;
  int e = 0;
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, e);
  exponent = e - (len - 1);
}

void put_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (std::signbit(d)) {
    out += '-';
    d = -d;
  }
  if (d == 0) {
    out += "0.0";
    return;
  }
  // Room for the library's longest layout: "0.000" and 17 digits, or 17
  // digits, a point and "e-324".
  char buf[64];
  int len = 0, exponent = 0;
  shortest_digits(d, buf, len, exponent);
  // Fixed notation from 1e-4 up to 1e15, as the library writes it.
  const char* end = nlohmann::detail::dtoa_impl::format_buffer(buf, len, exponent, -4,
                                                               std::numeric_limits<double>::digits10);
  out.append(buf, static_cast<size_t>(end - buf));
}

void newline(std::string& out, int indent) {
  out += '\n';
  out.append(static_cast<size_t>(indent), ' ');
}

// `indent` < 0: compact; otherwise the library's pretty form two spaces a
// level, at this level's indent.
void put(std::string& out, const json& v, int indent) {
  const bool pretty = indent >= 0;
  switch (v.type()) {
    case json::value_t::null: out += "null"; return;
    case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case json::value_t::number_integer: put_int(out, v.get<json::number_integer_t>()); return;
    case json::value_t::number_unsigned: put_int(out, v.get<json::number_unsigned_t>()); return;
    case json::value_t::string: put_string(out, v.get_ref<const std::string&>()); return;
    case json::value_t::number_float: put_float(out, v.get<double>()); return;
    case json::value_t::array: {
      const auto& a = v.get_ref<const json::array_t&>();
      out += '[';
      bool first = true;
      for (const auto& e : a) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(out, indent + 2);
        put(out, e, pretty ? indent + 2 : -1);
      }
      if (pretty && !a.empty()) newline(out, indent);
      out += ']';
      return;
    }
    case json::value_t::object: {
      const auto& o = v.get_ref<const json::object_t&>();
      out += '{';
      bool first = true;
      for (const auto& [k, e] : o) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(out, indent + 2);
        put_string(out, k);
        out += pretty ? ": " : ":";
        put(out, e, pretty ? indent + 2 : -1);
      }
      if (pretty && !o.empty()) newline(out, indent);
      out += '}';
      return;
    }
    default: out += nlohmann_text(v); return;  // discarded
  }
}

}  // namespace

std::string compact(const json& v) {
  std::string out;
  put(out, v, -1);
  return out;
}
void append_string(std::string& out, std::string_view s) { put_string(out, s); }

std::string pretty(const json& v) {
  std::string out;
  put(out, v, 0);
  return out;
}
bool too_deep(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<json> parse(std::string_view text) {
  if (too_deep(text, kMaxDepth)) return std::nullopt;
  json v = json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}
}  // namespace jsonx
