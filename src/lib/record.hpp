#pragma once
// Strict typed reading of JSON records.
//
// Every typed record of the system (settings, desktop layout, state files,
// command arguments) is read through this one layer, so the error texts are
// the same everywhere: "missing field `id`", "duplicate field `x`",
// "invalid type: string \"68\", expected f64", "invalid value: integer `256`,
// expected u8", "trailing characters"; read from text, each carries
// " at line L column C" where reading stopped.
//
// Two sources feed the same record readers: JSON text (streamed, with
// positions) and an already parsed JSON value (no positions).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace rec {

// Thrown inside this layer only; the entry points turn it into an error value.
struct Failure {
  std::string msg;
  bool positioned = false;
};

class In {
 public:
  virtual ~In() = default;
  virtual std::string str() = 0;
  virtual bool boolean() = 0;
  virtual uint64_t uint(uint64_t max, const char* type) = 0;
  virtual int64_t sint(int64_t min, int64_t max, const char* type) = 0;
  virtual double f64(const char* type) = 0;
  virtual json any() = 0;
  virtual void skip() = 0;
  // Consumes a null and answers true; otherwise leaves the value in place.
  virtual bool take_null() = 0;
  // Runs `body` over an object (is_object = true) or an array (false).
  virtual void structure(const std::string& expected, const std::function<void(bool is_object)>& body) = 0;
  virtual void seq(const std::string& expected, const std::function<void()>& body) = 0;
  virtual void map(const std::string& expected, const std::function<void()>& body) = 0;
  // Inside seq/structure(array): positions at the next element, or false at the end.
  virtual bool next_element() = 0;
  // Inside map/structure(object): the next key, or nothing at the end.
  virtual std::optional<std::string> next_key() = 0;
};

[[noreturn]] void fail(std::string msg);  // unpositioned failure (the text reader adds the position)

// Descriptions in the reader's own words.
std::string describe_float(double v);     // shortest round-trip text, "4.0", "1e20"
std::string debug_quote(std::string_view s);  // "string" form with escapes

template <class T, class = void>
struct Reader;

template <class T>
T read(In& in) {
  return Reader<T>::read(in);
}

template <>
struct Reader<std::string> {
  static std::string read(In& in) { return in.str(); }
};
template <>
struct Reader<bool> {
  static bool read(In& in) { return in.boolean(); }
};
template <>
struct Reader<uint8_t> {
  static uint8_t read(In& in) { return static_cast<uint8_t>(in.uint(0xff, "u8")); }
};
template <>
struct Reader<uint16_t> {
  static uint16_t read(In& in) { return static_cast<uint16_t>(in.uint(0xffff, "u16")); }
};
template <>
struct Reader<uint32_t> {
  static uint32_t read(In& in) { return static_cast<uint32_t>(in.uint(0xffffffffu, "u32")); }
};
template <>
struct Reader<uint64_t> {
  static uint64_t read(In& in) { return in.uint(UINT64_MAX, "u64"); }
};
template <>
struct Reader<int32_t> {
  static int32_t read(In& in) { return static_cast<int32_t>(in.sint(INT32_MIN, INT32_MAX, "i32")); }
};
template <>
struct Reader<int64_t> {
  static int64_t read(In& in) { return in.sint(INT64_MIN, INT64_MAX, "i64"); }
};
template <>
struct Reader<double> {
  static double read(In& in) { return in.f64("f64"); }
};
template <>
struct Reader<json> {
  static json read(In& in) { return in.any(); }
};
template <class T>
struct Reader<std::optional<T>> {
  static std::optional<T> read(In& in) {
    if (in.take_null()) return std::nullopt;
    return Reader<T>::read(in);
  }
};
template <class T>
struct Reader<std::vector<T>> {
  static std::vector<T> read(In& in) {
    std::vector<T> out;
    in.seq("a sequence", [&] {
      while (in.next_element()) out.push_back(Reader<T>::read(in));
    });
    return out;
  }
};
template <class T>
struct Reader<std::map<std::string, T>> {
  static std::map<std::string, T> read(In& in) {
    std::map<std::string, T> out;
    in.map("a map", [&] {
      while (auto k = in.next_key()) out[*k] = Reader<T>::read(in);
    });
    return out;
  }
};
// Records provide `static T read_record(rec::In&)`.
template <class T>
struct Reader<T, std::void_t<decltype(T::read_record(std::declval<In&>()))>> {
  static T read(In& in) { return T::read_record(in); }
};

// One field of a record: how to read it into the record, and what it takes
// when absent (no default = required).
template <class R>
struct Field {
  const char* name;
  std::function<void(In&, R&)> read;
  std::function<void(R&)> absent;  // empty: the field is required
};

template <class R, class V>
Field<R> field(const char* name, V R::*member, std::function<void(R&)> absent) {
  return Field<R>{name, [member](In& in, R& r) { r.*member = Reader<V>::read(in); }, std::move(absent)};
}
// A field whose absence is filled with a fixed value.
template <class R, class V>
Field<R> field_or(const char* name, V R::*member, V dflt) {
  return field<R, V>(name, member, [member, dflt](R& r) { r.*member = dflt; });
}
// A field whose absence leaves the member's own initial value.
template <class R, class V>
Field<R> field_keep(const char* name, V R::*member) {
  return field<R, V>(name, member, [](R&) {});
}
template <class R, class V>
Field<R> field_required(const char* name, V R::*member) {
  return field<R, V>(name, member, nullptr);
}

// Reads a record in object form (keys matched exactly, unknown keys skipped,
// duplicates refused) or array form (values in field order).
template <class R>
R read_struct(In& in, const std::string& type_name, const std::vector<Field<R>>& fields) {
  R r{};
  const std::string expected = "struct " + type_name;
  in.structure(expected, [&](bool is_object) {
    std::vector<bool> seen(fields.size(), false);
    if (is_object) {
      while (auto key = in.next_key()) {
        size_t idx = fields.size();
        for (size_t i = 0; i < fields.size(); ++i)
          if (*key == fields[i].name) { idx = i; break; }
        if (idx == fields.size()) { in.skip(); continue; }
        if (seen[idx]) fail("duplicate field `" + *key + "`");
        fields[idx].read(in, r);
        seen[idx] = true;
      }
      for (size_t i = 0; i < fields.size(); ++i) {
        if (seen[i]) continue;
        if (!fields[i].absent) fail(std::string("missing field `") + fields[i].name + "`");
      }
      for (size_t i = 0; i < fields.size(); ++i)
        if (!seen[i]) fields[i].absent(r);
    } else {
      size_t i = 0;
      for (; i < fields.size(); ++i) {
        if (!in.next_element()) break;
        fields[i].read(in, r);
        seen[i] = true;
      }
      for (size_t j = i; j < fields.size(); ++j) {
        // The length named is the position of the first required field
        // missing, so defaulted fields before it count as present.
        if (!fields[j].absent)
          fail("invalid length " + std::to_string(j) + ", expected " + expected + " with " +
               std::to_string(fields.size()) + " elements");
        fields[j].absent(r);
      }
    }
  });
  return r;
}

// Entry points.
Status run_text(std::string_view text, const std::function<void(In&)>& body);
Status run_value(const json& v, const std::function<void(In&)>& body);

template <class T>
Result<T> from_text(std::string_view text) {
  std::optional<T> out;
  auto st = run_text(text, [&](In& in) { out.emplace(Reader<T>::read(in)); });
  if (!st) return Err(st.error());
  return std::move(*out);
}
template <class T>
Result<T> from_value(const json& v) {
  std::optional<T> out;
  auto st = run_value(v, [&](In& in) { out.emplace(Reader<T>::read(in)); });
  if (!st) return Err(st.error());
  return std::move(*out);
}

}  // namespace rec
