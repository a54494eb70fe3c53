/*
 * Turns what a model writes loosely into JSON, numbers and YAML text. extract_json_object cuts a
 * reply down to its object and answers an error text on failure, while the readers of single
 * values answer nothing for what they cannot read. No state is kept between calls.
 */
#include <charconv>
#include <cmath>

#include "anthropic/anthropic.hpp"
#include "lib/utext.hpp"
#include "lib/record.hpp"
#include "providers/text.hpp"

namespace anthropic {

namespace text = providers::text;

Result<json> extract_json_object(const std::string& original) {
  std::string t = utext::trim(original);
  if (text::starts_with(t, "```")) {
    while (text::starts_with(t, "```json")) t.erase(0, 7);
    while (text::starts_with(t, "```")) t.erase(0, 3);
    // The opening fence is already gone, so the last one left is taken as the closing fence, and
    // any prose after it is dropped too.
    if (size_t fence = t.rfind("```"); fence != std::string::npos) t.resize(fence);
    t = utext::trim(t);
  }
  // Prose around an object is cut away: "Result: {"a":1} done" becomes "{"a":1}". Text that
  // already starts with a brace goes to the parser uncut.
  if (!text::starts_with(t, "{")) {
    size_t open = t.find('{');
    size_t close = t.rfind('}');
    if (open != std::string::npos && close != std::string::npos && open < close) t = t.substr(open, close - open + 1);
  }
  auto v = rec::from_text<json>(t);
  if (!v) return Err("模型未返回 JSON: " + v.error() + " / 原文: " + text::first_chars(original, 200));
  return v;
}

std::optional<std::string> nz(const std::optional<json>& v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->dump();
  if (v->is_string()) {
    std::string t = utext::trim(v->get<std::string>());
    if (t.empty()) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

namespace {

// The range tests come before the cast, which is undefined for NaN and for values that do not fit.
// -3 gives 0, 3.9 gives 3 and 5e9 gives 4294967295.
uint32_t clamp_u32(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(d);  // truncates toward zero
}

}  // namespace

// A decimal floating-point text as the model may write it: sign, digits,
// fraction, exponent, "inf"/"infinity"/"nan" in any case; nothing else.
std::optional<double> parse_decimal(const std::string& s) {
  std::string_view v = s;
  bool neg = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    neg = v[0] == '-';
    v.remove_prefix(1);
  }
  // from_chars accepts a minus itself, so without this test "+-5" would read as -5.
  if (v.empty() || v[0] == '+' || v[0] == '-') return std::nullopt;
  double d = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), d, std::chars_format::general);
  // Tested before the error code because ptr passes the whole number even when it is out of range:
  // "1e999" goes on to become infinity, "1e-999" zero, and "1e999x" is refused.
  if (ptr != v.data() + v.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the sign of the exponent decides.
    bool tiny = v.find("e-") != std::string_view::npos || v.find("E-") != std::string_view::npos;
    d = tiny ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return neg ? -d : d;
}

std::optional<uint32_t> loose_u32(const std::optional<json>& v) {
  if (!v) return std::nullopt;
  // Must precede the integer test, which also holds for unsigned values: 18446744073709551615 read
  // as int64_t would turn into -1 and clamp to 0.
  if (v->is_number_unsigned()) return clamp_u32(static_cast<double>(v->get<uint64_t>()));
  if (v->is_number_integer()) return clamp_u32(static_cast<double>(v->get<int64_t>()));
  if (v->is_number_float()) return clamp_u32(v->get<double>());
  if (v->is_string()) {
    // "12.7" gives 12, and "nan" gives 0 rather than nothing, since it parses and is then clamped.
    auto d = parse_decimal(utext::trim(v->get<std::string>()));
    if (!d) return std::nullopt;
    return clamp_u32(*d);
  }
  return std::nullopt;
}

std::string yaml_str(const std::string& s) { return utext::yaml_quoted(s); }

// Each item brings its own leading newline, so the result can follow a "key:" directly; no items
// give an empty string.
std::string yaml_list(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += "\n  - " + yaml_str(i);
  return out;
}

}  // namespace anthropic
