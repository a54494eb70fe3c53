/*
 * Turns JSON into typed values for a caller-supplied body, which pulls what it wants through the
 * In interface. Two sources sit behind that interface: one scans text with a cursor, the other
 * walks an already parsed json value. They share the number conversions and the wording of type
 * errors, so a mismatch reads alike from both, apart from the line and column added for text.
 * Problems travel as thrown Failure objects until the run_ functions turn them into an error
 * Status. Inside a compound, the body asks for the next element or key before it reads each value.
 */
#include "lib/record_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace rec {

// Raises a failure without a position. The text source catches it and adds the place where reading
// stopped; the value source lets it through as it is.
void fail(std::string msg) { throw Failure{std::move(msg), false}; }

// Spells a double with the fewest digits that read back to the same value, with ".0" added to
// whole numbers so they can't be mistaken for integers. It takes the digits and exponent from the
// scientific form and then places the decimal point itself.
std::string describe_float(double v) {
  // Zero is handled apart because its sign is invisible to a comparison: -0.0 == 0.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') { sign = "-"; sci.erase(0, 1); }
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int e = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int length = static_cast<int>(digits.size());
  const int k = e - (length - 1);
  // kk is where the decimal point falls, counted from the first digit. For 1234.5 the digits are
  // "12345" and e is 3, so k is -1 and kk is 4, giving "1234.5". For 100 they are "1" and 2, so k
  // is 2 and kk is 3, giving "100.0".
  const int kk = length + k;
  std::string out = sign;
  if (k >= 0 && kk <= 16) {
    out += digits + std::string(k, '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits. Outside the plain range the last two branches use an
    // exponent: 1e16 has kk 17 and prints "1e16", while 0.00001 has kk -4 and is still written out
    // in full.
    out += digits.substr(0, kk) + "." + digits.substr(kk);
  } else if (kk > -5 && kk <= 0) {
    out += "0." + std::string(-kk, '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

// Length of the well-formed UTF-8 sequence starting at `at`, 0 when there
// is none (stray continuation byte, overlong form, surrogate, beyond U+10FFFF,
// or cut short).
static size_t utf8_sequence_at(std::string_view s, size_t at) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char c = b(0);
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // The second byte's range is narrowed for four lead bytes: E0 and F0 raise the lower bound to
  // refuse overlong forms, ED lowers the upper bound to keep out surrogates, and F4 stops at
  // U+10FFFF. C0 and C1 could only start overlong forms, so they are not accepted as leads.
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
  else return 0;
  // This must come before the continuation bytes are read, since b() does no bounds check.
  if (at + len > s.size()) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if (b(k) < 0x80 || b(k) > 0xBF) return 0;
  return len;
}

// Appends one code point as one to four UTF-8 bytes. U+20AC, for example, takes the three-byte
// branch and becomes E2 82 AC. It does not check for surrogates or values above U+10FFFF;
// parse_str has ruled both out before calling.
static void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0 && i + 3 < s.size()) {
      len = 4;
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      len = 3;
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      len = 2;
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
    }
    switch (cp) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
          out += buf;
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += "\"";
  return out;
}

namespace {

// A number as the JSON text spells it.
struct Num {
  enum Kind { U, I, F } kind;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string unexpected() const {
    switch (kind) {
      case U: return "integer `" + std::to_string(u) + "`";
      case I: return "integer `" + std::to_string(i) + "`";
      default: return "floating point `" + describe_float(f) + "`";
    }
  }
};

std::string invalid_type(const std::string& unexp, const std::string& exp) {
  return "invalid type: " + unexp + ", expected " + exp;
}
std::string invalid_value(const std::string& unexp, const std::string& exp) {
  return "invalid value: " + unexp + ", expected " + exp;
}

// Range-checks a number for an unsigned target. An integer outside the range is an invalid value,
// but a floating point number is an invalid type even when it is whole, so 1.0 is refused where 1
// is accepted.
uint64_t num_to_uint(const Num& n, uint64_t max, const char* type) {
  switch (n.kind) {
    case Num::U:
      if (n.u > max) fail(invalid_value(n.unexpected(), type));
      return n.u;
    case Num::I:
      // The sign is tested first because the cast would turn a negative number into a huge
      // positive one.
      if (n.i < 0 || static_cast<uint64_t>(n.i) > max) fail(invalid_value(n.unexpected(), type));
      return static_cast<uint64_t>(n.i);
    default:
      fail(invalid_type(n.unexpected(), type));
  }
}
int64_t num_to_sint(const Num& n, int64_t min, int64_t max, const char* type) {
  switch (n.kind) {
    case Num::U:
      // Compared as unsigned, so that a number above INT64_MAX is refused before the cast could
      // wrap it. This relies on max not being negative.
      if (n.u > static_cast<uint64_t>(max)) fail(invalid_value(n.unexpected(), type));
      return static_cast<int64_t>(n.u);
    case Num::I:
      if (n.i < min || n.i > max) fail(invalid_value(n.unexpected(), type));
      return n.i;
    default:
      fail(invalid_type(n.unexpected(), type));
  }
}
// Integers are accepted where a float is wanted; those beyond 2^53 may be rounded to the nearest
// double.
double num_to_f64(const Num& n) {
  switch (n.kind) {
    case Num::U: return static_cast<double>(n.u);
    case Num::I: return static_cast<double>(n.i);
    default: return n.f;
  }
}
// Keeps the kind of the number, so 64-bit integers stay exact instead of passing through a double.
json num_to_json(const Num& n) {
  switch (n.kind) {
    case Num::U: return json(n.u);
    case Num::I: return json(n.i);
    default: return json(n.f);
  }
}

// ---------------------------------------------------------------------------
// Text source: a streaming reader whose errors and positions follow the
// conventions of the strict reader the stored files were designed around.
class TextIn final : public In {
 public:
  explicit TextIn(std::string_view s) : s_(s) {}

  // Allows nothing but whitespace after the value. It belongs after the body has finished, when
  // the cursor stands behind the top-level value.
  void end() {
    int c = peek_ws();
    if (c >= 0) peek_error("trailing characters");
  }

  std::string str() override {
    prep();
    int c = peek_ws();
    if (c < 0) peek_error("EOF while parsing a value");
    if (c == '"') {
      ++i_;
      return positioned([&] { return parse_str(); });
    }
    // peek_unexpected consumes a scalar before the failure gets its position, so the error points
    // to the scalar's end: text 12 read as a string is reported at column 2.
    return positioned([&]() -> std::string { fail(invalid_type(peek_unexpected(), "a string")); });
  }

  bool boolean() override {
    prep();
    int c = peek_ws();
    if (c < 0) peek_error("EOF while parsing a value");
    return positioned([&]() -> bool {
      if (c == 't') { ++i_; ident("rue"); return true; }
      if (c == 'f') { ++i_; ident("alse"); return false; }
      fail(invalid_type(peek_unexpected(), "a boolean"));
    });
  }

  uint64_t uint(uint64_t max, const char* type) override {
    // The conversion runs inside positioned as well, so a number out of range is reported just
    // behind its last digit.
    return positioned([&] { return num_to_uint(number_for(type), max, type); });
  }
  int64_t sint(int64_t min, int64_t max, const char* type) override {
    return positioned([&] { return num_to_sint(number_for(type), min, max, type); });
  }
  double f64(const char* type) override {
    return positioned([&] { return num_to_f64(number_for(type)); });
  }

  json any() override {
    prep();
    return parse_value();
  }
  void skip() override {
    // The value is parsed in full and dropped, so a skipped value obeys the same syntax and depth
    // rules as one that is kept.
    prep();
    (void)parse_value();
  }
  // Consumes a null if one is next. Otherwise the cursor stays on the value and the caller goes on
  // to read it; a colon that was due has been taken by then, and the next prep finds nothing left
  // to do.
  bool take_null() override {
    prep();
    int c = peek_ws();
    if (c != 'n') return false;
    ++i_;
    ident("ull");
    return true;
  }

  // Accepts a record written either as an array or as an object. The flag tells the body which one
  // it got, and so whether to call next_element or next_key.
  void structure(const std::string& expected, const std::function<void(bool)>& body) override {
    prep();
    int c = peek_ws();
    if (c < 0) peek_error("EOF while parsing a value");
    if (c == '[') {
      compound(body, false);
    } else if (c == '{') {
      compound(body, true);
    } else {
      positioned([&]() -> int { fail(invalid_type(peek_unexpected(), expected)); });
    }
  }
  void seq(const std::string& expected, const std::function<void()>& body) override {
    prep();
    int c = peek_ws();
    if (c < 0) peek_error("EOF while parsing a value");
    if (c != '[') positioned([&]() -> int { fail(invalid_type(peek_unexpected(), expected)); });
    compound([&](bool) { body(); }, false);
  }
  void map(const std::string& expected, const std::function<void()>& body) override {
    prep();
    int c = peek_ws();
    if (c < 0) peek_error("EOF while parsing a value");
    if (c != '{') positioned([&]() -> int { fail(invalid_type(peek_unexpected(), expected)); });
    compound([&](bool) { body(); }, true);
  }

  // Moves to the next element of the innermost open array and leaves the cursor on its first byte.
  // It returns false at the closing bracket without consuming it, since end_seq does that. It
  // needs an open compound, and the previous element must have been read or skipped.
  bool next_element() override {
    char& first = frames_.back();
    int c = peek_ws();
    if (c == ']') return false;
    // A comma counts as a separator once an element has been asked for. In "[,1]" it falls to the
    // next branch and is left in place, where reading the value then rejects it.
    if (c == ',' && !first) {
      ++i_;
      c = peek_ws();
    } else if (c >= 0) {
      if (first) first = 0;
      else peek_error("expected `,` or `]`");
    } else {
      peek_error("EOF while parsing a list");
    }
    if (c == ']') peek_error("trailing comma");
    if (c < 0) peek_error("EOF while parsing a value");
    return true;
  }

  // Works like next_element for objects and returns the key with its escapes decoded. The value
  // must be read or skipped before the next call. Keys come in text order, and repeated ones are
  // handed out again.
  std::optional<std::string> next_key() override {
    char& first = frames_.back();
    int c = peek_ws();
    if (c == '}') return std::nullopt;
    if (c == ',' && !first) {
      ++i_;
      c = peek_ws();
    } else if (c >= 0) {
      if (first) first = 0;
      else peek_error("expected `,` or `}`");
    } else {
      peek_error("EOF while parsing an object");
    }
    if (c == '"') {
      ++i_;
      std::string k = parse_str();
      // The colon is left for prep at the start of the value read, so a missing one is reported
      // from there.
      need_colon_ = true;
      return k;
    }
    if (c == '}') peek_error("trailing comma");
    if (c < 0) peek_error("EOF while parsing a value");
    peek_error("key must be a string");
  }

 private:
  std::string_view s_;
  // Number of bytes consumed so far, which is also the index of the next byte.
  size_t i_ = 0;
  // Set between a key and its value, until prep has taken the colon.
  bool need_colon_ = false;
  std::vector<char> frames_;  // per open compound: no element read yet
  int depth_ = 0;

  // Builds the final message from a byte offset. The line is found by rescanning from the start,
  // which costs nothing until an error occurs. Columns count bytes since the last newline, not
  // characters.
  [[noreturn]] void at(size_t idx, const std::string& msg) {
    size_t line_start = 0, line = 1;
    for (size_t k = 0; k < idx && k < s_.size(); ++k)
      if (s_[k] == '\n') { ++line; line_start = k + 1; }
    throw Failure{msg + " at line " + std::to_string(line) + " column " + std::to_string(idx - line_start), true};
  }
  // Points to the last byte consumed, counting columns from 1.
  [[noreturn]] void error(const std::string& msg) { at(i_, msg); }
  // Points to the byte about to be read, or to the end of the text when there is none. In "[1 2]"
  // the cursor stands at index 3 when the comma is missed, so column 4 is reported.
  [[noreturn]] void peek_error(const std::string& msg) { at(std::min(i_ + 1, s_.size()), msg); }

  // Errors raised without a position take the position where reading stopped.
  template <class F>
  auto positioned(F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (Failure& e) {
      // A failure from deeper down that already has its position keeps it; adding a second would
      // garble the message.
      if (e.positioned) throw;
      error(e.msg);
    }
  }

  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  int peek_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    return peek();
  }

  // Takes the colon owed after a key. Reads that start a value call it first, and it does nothing
  // for array elements and the top-level value.
  void prep() {
    if (!need_colon_) return;
    need_colon_ = false;
    int c = peek_ws();
    if (c == ':') { ++i_; return; }
    if (c < 0) peek_error("EOF while parsing an object");
    peek_error("expected `:`");
  }

  // Matches the rest of a literal whose first letter has been consumed. What follows the word is
  // not examined here, so "nullx" fails later, when the next separator or the end is looked for.
  void ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      if (i_ >= s_.size()) error("EOF while parsing a value");
      char c = s_[i_++];
      if (c != *p) error("expected ident");
    }
  }

  // Reads one array or object around the body: opens it, keeps its frame while the body runs, then
  // demands the closing bracket. Elements the body left unread therefore become errors.
  void compound(const std::function<void(bool)>& body, bool object) {
    // Limits the recursion from parse_value through here and back, so deeply nested text ends in
    // an error instead of exhausting the stack.
    if (++depth_ > jsonx::kMaxDepth) error("recursion limit exceeded");
    ++i_;
    frames_.push_back(1);
    std::optional<Failure> err;
    try {
      body(object);
    } catch (Failure& e) {
      err = e;
    }
    frames_.pop_back();
    --depth_;
    // The closing step runs even after a failed body: its consumption
    // decides where an unpositioned failure is reported.
    std::optional<Failure> end_err;
    try {
      if (object) end_map();
      else end_seq();
    } catch (Failure& e) {
      end_err = e;
    }
    // The body's failure wins over one from the closing step. If the body of {"a":1} fails without
    // a position after reading all keys, the brace has been consumed by now and the error is
    // reported at column 7.
    if (err) {
      if (err->positioned) throw *err;
      error(err->msg);
    }
    if (end_err) throw *end_err;
  }

  void end_seq() {
    int c = peek_ws();
    if (c == ']') { ++i_; return; }
    if (c == ',') {
      // The comma is consumed first, to tell "[1,]" from a list with more elements than the body
      // read.
      ++i_;
      if (peek_ws() == ']') peek_error("trailing comma");
      peek_error("trailing characters");
    }
    if (c >= 0) peek_error("trailing characters");
    peek_error("EOF while parsing a list");
  }
  void end_map() {
    int c = peek_ws();
    if (c == '}') { ++i_; return; }
    if (c == ',') peek_error("trailing comma");
    if (c >= 0) peek_error("trailing characters");
    peek_error("EOF while parsing an object");
  }

  // What the value at the cursor is, consuming scalars (as the reader does
  // when it reports a value of the wrong type).
  std::string peek_unexpected() {
    int c = peek_ws();
    switch (c) {
      case 'n': ++i_; ident("ull"); return "null";
      case 't': ++i_; ident("rue"); return "boolean `true`";
      case 'f': ++i_; ident("alse"); return "boolean `false`";
      case '"': { ++i_; std::string v = parse_str(); return "string " + debug_quote(v); }
      // Arrays and objects are named but not entered, so the cursor stays in front of the bracket:
      // [1] read as a string is reported at column 0.
      case '[': return "sequence";
      case '{': return "map";
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number().unexpected();
        peek_error("expected value");
    }
  }

  Num number_for(const char* type) {
    prep();
    int c = peek_ws();
    if (c < 0) peek_error("EOF while parsing a value");
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
    fail(invalid_type(peek_unexpected(), type));
  }

  // Scans a number by the JSON grammar and then picks the narrowest kind that holds it. The cursor
  // must be on a minus sign or a digit.
  Num parse_number() {
    const size_t start = i_;
    bool neg = false;
    if (peek() == '-') { neg = true; ++i_; }
    int c = peek();
    if (c < 0) error("EOF while parsing a value");
    if (c == '0') {
      ++i_;
      int n = peek();
      // A leading zero must stand alone, so 01 is refused while 0 and 0.5 pass.
      if (n >= '0' && n <= '9') peek_error("invalid number");
    } else if (c >= '1' && c <= '9') {
      while (peek() >= '0' && peek() <= '9') ++i_;
    } else {
      ++i_;
      error("invalid number");
    }
    bool is_float = false;
    if (peek() == '.') {
      ++i_;
      is_float = true;
      if (!(peek() >= '0' && peek() <= '9')) {
        if (peek() < 0) peek_error("EOF while parsing a value");
        peek_error("invalid number");
      }
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      is_float = true;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!(peek() >= '0' && peek() <= '9')) {
        // Steps over the offending byte so that the position includes it: "1ex" fails at column 3.
        // At the end of the text there is no such byte, so the cursor is set back, and "1e" fails
        // at column 2.
        ++i_;
        if (i_ > s_.size()) { i_ = s_.size(); error("EOF while parsing a value"); }
        error("invalid number");
      }
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    std::string lex(s_.substr(start, i_ - start));
    Num n{};
    if (!is_float) {
      std::string_view mag = std::string_view(lex).substr(neg ? 1 : 0);
      uint64_t v = 0;
      auto r = std::from_chars(mag.data(), mag.data() + mag.size(), v);
      // An integer too large for 64 bits is not an error: it drops through to strtod and becomes a
      // floating point number, as 18446744073709551616 does.
      if (r.ec == std::errc()) {
        if (!neg) { n.kind = Num::U; n.u = v; return n; }
        // An integer has no negative zero, so -0 becomes the float -0.0 to keep its sign. It is
        // then refused where an integer is wanted.
        if (v == 0) { n.kind = Num::F; n.f = -0.0; return n; }
        // The magnitude may be one more than INT64_MAX, because INT64_MIN is that far from zero.
        // Negating as unsigned avoids signed overflow for that value.
        if (v <= static_cast<uint64_t>(INT64_MAX) + 1) {
          n.kind = Num::I;
          n.i = static_cast<int64_t>(0 - v);
          return n;
        }
      }
    }
    double d = std::strtod(lex.c_str(), nullptr);
    // A number such as 1e999 overflows to infinity, which JSON has no way to write.
    if (std::isinf(d)) error("number out of range");
    n.kind = Num::F;
    n.f = d;
    return n;
  }

  uint32_t hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) error("EOF while parsing a string");
      char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else error("invalid escape");
    }
    return v;
  }

  std::string parse_str() {
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) error("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return out;
      if (c < 0x20) error("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        // JSON text is UTF-8: a string of other bytes would not survive
        // being written back (the writer replaces them), so it is refused.
        const size_t len = utf8_sequence_at(s_, i_ - 1);
        if (len == 0) error("invalid unicode code point");
        out.append(s_.data() + i_ - 1, len);
        // The lead byte has already been counted, so the remaining len - 1 bytes are stepped over.
        i_ += len - 1;
        continue;
      }
      if (c != '\\') { out += static_cast<char>(c); continue; }
      if (i_ >= s_.size()) error("EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) error("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              if (i_ >= s_.size()) error("EOF while parsing a string");
              error("unexpected end of hex escape");
            }
            i_ += 2;
            uint32_t lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: error("invalid escape");
      }
    }
  }

  // Builds a json value from whatever comes next, recursing for nested ones. It does not take a
  // pending colon itself, so callers that follow a key run prep first.
  json parse_value() {
    int c = peek_ws();
    if (c < 0) peek_error("EOF while parsing a value");
    switch (c) {
      case 'n': ++i_; ident("ull"); return json(nullptr);
      case 't': ++i_; ident("rue"); return json(true);
      case 'f': ++i_; ident("alse"); return json(false);
      case '"': ++i_; return json(parse_str());
      case '[': {
        json arr = json::array();
        compound([&](bool) {
          while (next_element()) arr.push_back(parse_value());
        }, false);
        return arr;
      }
      case '{': {
        json obj = json::object();
        compound([&](bool) {
          while (auto k = next_key()) {
            prep();
            // A repeated key overwrites the earlier value: {"a":1,"a":2} yields 2.
            obj[*k] = parse_value();
          }
        }, true);
        return obj;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return num_to_json(parse_number());
        peek_error("expected value");
    }
  }
};

// ---------------------------------------------------------------------------
// Value source: walks an already parsed value; errors carry no position.
class ValIn final : public In {
 public:
  // Keeps a pointer to the value, so the value must outlive the reader.
  explicit ValIn(const json& v) : cur_(&v) {}

  std::string str() override {
    const json& v = take();
    if (!v.is_string()) fail(invalid_type(unexpected(v), "a string"));
    return v.get<std::string>();
  }
  bool boolean() override {
    const json& v = take();
    if (!v.is_boolean()) fail(invalid_type(unexpected(v), "a boolean"));
    return v.get<bool>();
  }
  uint64_t uint(uint64_t max, const char* type) override { return num_to_uint(number(type), max, type); }
  int64_t sint(int64_t min, int64_t max, const char* type) override {
    return num_to_sint(number(type), min, max, type);
  }
  double f64(const char* type) override { return num_to_f64(number(type)); }
  json any() override { return take(); }
  void skip() override { (void)take(); }
  bool take_null() override {
    // A value other than null stays current, so the caller can read it next.
    if (cur_ && cur_->is_null()) { cur_ = nullptr; return true; }
    return false;
  }

  void structure(const std::string& expected, const std::function<void(bool)>& body) override {
    const json& v = take();
    if (v.is_object()) {
      walk(v, [&] { body(true); });
    } else if (v.is_array()) {
      walk(v, [&] { body(false); });
      const Frame& f = last_;
      // Elements the body did not read are an error: from an array of three with two taken, idx is
      // 2 and the message names length 3. Objects get no such check here, nor do arrays read
      // through seq.
      if (f.idx < v.size())
        fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    } else {
      fail(invalid_type(unexpected(v), expected));
    }
  }
  void seq(const std::string& expected, const std::function<void()>& body) override {
    const json& v = take();
    if (!v.is_array()) fail(invalid_type(unexpected(v), expected));
    walk(v, body);
  }
  void map(const std::string& expected, const std::function<void()>& body) override {
    const json& v = take();
    if (!v.is_object()) fail(invalid_type(unexpected(v), expected));
    walk(v, body);
  }
  // Makes the next element current. One the body left unread is passed over without complaint,
  // unlike in text.
  bool next_element() override {
    Frame& f = frames_.back();
    if (f.idx >= f.v->size()) return false;
    cur_ = &(*f.v)[f.idx++];
    return true;
  }
  std::optional<std::string> next_key() override {
    Frame& f = frames_.back();
    if (f.it == f.v->end()) return std::nullopt;
    std::string k = f.it.key();
    cur_ = &f.it.value();
    ++f.it;
    return k;
  }

 private:
  struct Frame {
    const json* v;
    size_t idx = 0;
    json::const_iterator it;
  };
  // The value to be read next, or null once it has been taken.
  const json* cur_;
  std::vector<Frame> frames_;
  // The frame of the walk that ended last, kept so structure can see how far its body got.
  Frame last_{};

  // Hands out the current value once. A second read without moving on by next_element or next_key
  // fails instead of returning the same value again.
  const json& take() {
    if (!cur_) fail("invalid type: null, expected a value");
    const json* v = cur_;
    cur_ = nullptr;
    return *v;
  }
  void walk(const json& v, const std::function<void()>& body) {
    // The frame holds both an index and an iterator, so one type serves arrays and objects.
    frames_.push_back(Frame{&v, 0, v.begin()});
    try {
      body();
    } catch (...) {
      // The frame goes even when the body fails, so frames_ keeps matching the nesting.
      frames_.pop_back();
      throw;
    }
    // Copied before the pop. Nested walks write last_ too, but they end earlier, so the outer one
    // has the final word.
    last_ = frames_.back();
    frames_.pop_back();
  }
  Num number(const char* type) {
    const json& v = take();
    Num n{};
    // Tested before the general integer check, which is also true for unsigned numbers; values
    // above INT64_MAX would be damaged by reading them as signed.
    if (v.is_number_unsigned()) { n.kind = Num::U; n.u = v.get<uint64_t>(); return n; }
    if (v.is_number_integer()) {
      int64_t i = v.get<int64_t>();
      // A signed but non-negative number is filed as U, to match what the text source gives for
      // the same number.
      if (i >= 0) { n.kind = Num::U; n.u = static_cast<uint64_t>(i); }
      else { n.kind = Num::I; n.i = i; }
      return n;
    }
    if (v.is_number_float()) { n.kind = Num::F; n.f = v.get<double>(); return n; }
    fail(invalid_type(unexpected(v), type));
  }
  // Describes a value in the same words as the text source, so both give the same message for the
  // same mismatch.
  static std::string unexpected(const json& v) {
    switch (v.type()) {
      case json::value_t::null: return "null";
      case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
      case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
      case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
      case json::value_t::number_float: return "floating point `" + describe_float(v.get<double>()) + "`";
      case json::value_t::string: return "string " + debug_quote(v.get_ref<const std::string&>());
      case json::value_t::array: return "sequence";
      case json::value_t::object: return "map";
      default: return "byte array";
    }
  }
};

}  // namespace

// Tries the fast reader first; if it gives up, the strict one starts again from the beginning and
// its result counts, error message included. The body may thus run twice and must cope with
// whatever a broken-off first run has stored.
Status run_text(std::string_view text, const std::function<void(In&)>& body) {
  if (run_text_fast(text, body)) return {};
  return run_text_strict(text, body);
}

Status run_text_strict(std::string_view text, const std::function<void(In&)>& body) {
  TextIn in(text);
  try {
    body(in);
    // Inside the try, so trailing text is reported like any other failure, even though the body
    // has already finished.
    in.end();
  } catch (Failure& f) {
    // Failure is the one exception type turned into an error; others thrown by the body pass
    // through to the caller. What the body stored before failing is not undone.
    return Err(f.msg);
  }
  return {};
}

// The same contract for a parsed value. There is no end check, because a json value has nothing
// after it, and the messages carry no line or column.
Status run_value(const json& v, const std::function<void(In&)>& body) {
  ValIn in(v);
  try {
    body(in);
  } catch (Failure& f) {
    return Err(f.msg);
  }
  return {};
}

}  // namespace rec
