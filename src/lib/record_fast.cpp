// The fast reader of JSON text: simdjson validates the whole text and builds
// its tape, and the record readers walk that. It answers only where the
// strict reader would answer the same value; everything else (any error, a
// value the record refuses, a spelling whose value the two would read
// differently) is refused, and run_text reads the text again strictly, so
// the error texts and their positions are exactly the strict reader's.
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/bigmem.hpp"
#include "lib/record_text.hpp"

namespace rec {

namespace {

namespace dom = simdjson::dom;

// Thrown to refuse; run_text then reads the text strictly.
struct Refused {};

[[noreturn]] void refuse() { throw Refused{}; }

// A "-0" standing as a number: the strict reader reads it as the float -0.0
// and simdjson as the integer 0. A number follows '[', ',' or ':' (or starts
// the text) after white space; inside a string the same bytes only cost a
// strict read.
bool negative_zero(std::string_view s) {
  for (size_t at = s.find("-0"); at != std::string_view::npos; at = s.find("-0", at + 2)) {
    const char next = at + 2 < s.size() ? s[at + 2] : ' ';
    if ((next >= '0' && next <= '9') || next == '.' || next == 'e' || next == 'E') continue;
    size_t k = at;
    while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '\n' || s[k - 1] == '\t' || s[k - 1] == '\r')) --k;
    if (k == 0 || s[k - 1] == '[' || s[k - 1] == ',' || s[k - 1] == ':') return true;
  }
  return false;
}

// The value as the strict reader builds it: non-negative integers unsigned,
// negative ones signed, a repeated key's later value at the first one's place.
json build(dom::element e) {
  switch (e.type()) {
    case dom::element_type::OBJECT: {
      json out(json::value_t::object);
      auto& m = out.get_ref<json::object_t&>();
      const dom::object o = e.get_object().value_unsafe();
      m.reserve(o.size());
      for (const dom::key_value_pair kv : o) {
        json v = build(kv.value);
        auto [at, added] = m.emplace(std::string(kv.key), std::move(v));
        if (!added) at->second = std::move(v);
      }
      return out;
    }
    case dom::element_type::ARRAY: {
      json out(json::value_t::array);
      auto& a = out.get_ref<json::array_t&>();
      const dom::array arr = e.get_array().value_unsafe();
      a.reserve(arr.size());
      for (const dom::element x : arr) a.push_back(build(x));
      return out;
    }
    case dom::element_type::STRING: return json(std::string(e.get_string().value_unsafe()));
    case dom::element_type::INT64: {
      const int64_t v = e.get_int64().value_unsafe();
      return v >= 0 ? json(static_cast<uint64_t>(v)) : json(v);
    }
    case dom::element_type::UINT64: return json(e.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE: return json(e.get_double().value_unsafe());
    case dom::element_type::BOOL: return json(e.get_bool().value_unsafe());
    case dom::element_type::NULL_VALUE: return json(nullptr);
  }
  refuse();
}

class DomIn final : public In {
 public:
  explicit DomIn(dom::element root) : cur_(root) {}

  // The whole text must have been read, as the strict reader demands.
  void end() const {
    if (has_) refuse();
  }

  std::string str() override {
    const dom::element e = take();
    if (e.type() != dom::element_type::STRING) refuse();
    return std::string(e.get_string().value_unsafe());
  }
  bool boolean() override {
    const dom::element e = take();
    if (e.type() != dom::element_type::BOOL) refuse();
    return e.get_bool().value_unsafe();
  }
  uint64_t uint(uint64_t max, const char*) override {
    const dom::element e = take();
    if (e.type() == dom::element_type::INT64) {
      const int64_t v = e.get_int64().value_unsafe();
      if (v >= 0 && static_cast<uint64_t>(v) <= max) return static_cast<uint64_t>(v);
    } else if (e.type() == dom::element_type::UINT64) {
      const uint64_t v = e.get_uint64().value_unsafe();
      if (v <= max) return v;
    }
    refuse();
  }
  int64_t sint(int64_t min, int64_t max, const char*) override {
    const dom::element e = take();
    if (e.type() == dom::element_type::INT64) {
      const int64_t v = e.get_int64().value_unsafe();
      if (v >= min && v <= max) return v;
    } else if (e.type() == dom::element_type::UINT64) {
      const uint64_t v = e.get_uint64().value_unsafe();
      if (v <= static_cast<uint64_t>(max)) return static_cast<int64_t>(v);
    }
    refuse();
  }
  double f64(const char*) override {
    const dom::element e = take();
    switch (e.type()) {
      case dom::element_type::INT64: return static_cast<double>(e.get_int64().value_unsafe());
      case dom::element_type::UINT64: return static_cast<double>(e.get_uint64().value_unsafe());
      case dom::element_type::DOUBLE: return e.get_double().value_unsafe();
      default: refuse();
    }
  }
  json any() override { return build(take()); }
  void skip() override { (void)take(); }
  bool take_null() override {
    if (!has_ || cur_.type() != dom::element_type::NULL_VALUE) return false;
    has_ = false;
    return true;
  }

  void structure(const std::string&, const std::function<void(bool)>& body) override {
    const dom::element e = take();
    if (e.type() == dom::element_type::OBJECT) walk(e, true, [&] { body(true); });
    else if (e.type() == dom::element_type::ARRAY) walk(e, false, [&] { body(false); });
    else refuse();
  }
  void seq(const std::string&, const std::function<void()>& body) override {
    const dom::element e = take();
    if (e.type() != dom::element_type::ARRAY) refuse();
    walk(e, false, body);
  }
  void map(const std::string&, const std::function<void()>& body) override {
    const dom::element e = take();
    if (e.type() != dom::element_type::OBJECT) refuse();
    walk(e, true, body);
  }

  bool next_element() override {
    if (frames_.empty() || frames_.back().object || has_) refuse();
    Frame& f = frames_.back();
    if (f.at == f.end) return false;
    cur_ = *f.at;
    ++f.at;
    has_ = true;
    return true;
  }
  std::optional<std::string> next_key() override {
    if (frames_.empty() || !frames_.back().object || has_) refuse();
    Frame& f = frames_.back();
    if (f.key_at == f.key_end) return std::nullopt;
    const dom::key_value_pair kv = *f.key_at;
    ++f.key_at;
    cur_ = kv.value;
    has_ = true;
    return std::string(kv.key);
  }

 private:
  struct Frame {
    bool object = false;
    dom::array::iterator at, end;
    dom::object::iterator key_at, key_end;
  };
  dom::element cur_;
  bool has_ = true;  // cur_ is a value not yet read
  std::vector<Frame> frames_;

  dom::element take() {
    if (!has_) refuse();
    has_ = false;
    return cur_;
  }

  // Runs `body` inside the compound `e`; every element must have been read
  // (the strict reader fails on what a body leaves).
  template <class Body>
  void walk(dom::element e, bool object, Body&& body) {
    Frame f;
    f.object = object;
    if (object) {
      const dom::object o = e.get_object().value_unsafe();
      f.key_at = o.begin();
      f.key_end = o.end();
    } else {
      const dom::array a = e.get_array().value_unsafe();
      f.at = a.begin();
      f.end = a.end();
    }
    frames_.push_back(f);
    body();
    const Frame& done = frames_.back();
    if (has_ || (object ? done.key_at != done.key_end : done.at != done.end)) refuse();
    frames_.pop_back();
  }
};

// Texts up to this size are parsed with the thread's own parser, which keeps
// its buffers for the next call. Larger ones share two parsers (a large
// library's records are read beside its cache; the buffers, several times
// the text's size, are kept for the whole process rather than per worker
// thread, and only until the app falls idle; only the pages a parse wrote
// are resident); while both are busy, a parser of its own, freed after the
// read.
constexpr size_t kSmallText = 1 << 20;

// Room for `size` bytes of text, nesting as deep as the strict reader
// allows and no deeper, in the parser and in the document its parse fills
// (the parse would size that one to the text exactly). Both take room to
// spare when they grow: the state files grow a little with every change,
// and buffers made anew for every byte more cost their page faults again
// (room never written to is never touched).
bool make_room(dom::parser& parser, size_t size) {
  const size_t room = std::max(std::min(size + size / 8, parser.max_capacity()), size);
  if (parser.capacity() < size || parser.max_depth() != static_cast<size_t>(jsonx::kMaxDepth)) {
    const size_t capacity = std::max({parser.capacity(), room, size_t{64}});
    if (parser.allocate(capacity, jsonx::kMaxDepth) != simdjson::SUCCESS) return false;
  }
  return parser.doc.capacity() >= size ||
         parser.doc.allocate(std::max(std::min(room, parser.capacity()), size)) == simdjson::SUCCESS;
}

}  // namespace

bool with_fast_tree(std::string_view text, bool padded, const std::function<bool(const dom::element&)>& use) {
  if (negative_zero(text)) return false;
  thread_local dom::parser small_parser(kSmallText);
  thread_local int nesting = 0;  // a body reading text of its own gets a parser of its own
  constexpr int kShared = 2;
  static std::mutex large_mu[kShared];
  static dom::parser large_parser[kShared];
  // Their buffers (several times the largest text's size) go when the app
  // falls idle; the next large read allocates them again.
  static bigmem::Spare spare([] {
    for (int k = 0; k < kShared; ++k) {
      std::unique_lock<std::mutex> idle(large_mu[k], std::try_to_lock);
      if (idle && large_parser[k].capacity()) large_parser[k] = dom::parser();
    }
  });
  std::unique_lock<std::mutex> large_lock;
  std::unique_ptr<dom::parser> own;
  dom::parser* parser = nullptr;
  if (nesting == 0 && text.size() <= kSmallText) {
    parser = &small_parser;
  } else if (nesting == 0) {
    for (int k = 0; k < kShared && !parser; ++k) {
      large_lock = std::unique_lock<std::mutex>(large_mu[k], std::try_to_lock);
      if (large_lock) parser = &large_parser[k];
    }
  }
  if (!parser) {
    own = std::make_unique<dom::parser>();
    parser = own.get();
  }
  if (!make_room(*parser, text.size())) return false;
  dom::element root;
  if (parser->parse(text.data(), text.size(), !padded).get(root) != simdjson::SUCCESS) return false;
  ++nesting;
  struct Release {
    ~Release() { --nesting; }
  } release;
  return use(root);
}

bool run_text_fast(std::string_view text, const std::function<void(In&)>& body, bool padded) {
  return with_fast_tree(text, padded, [&](const dom::element& root) {
    try {
      DomIn in(root);
      body(in);
      in.end();
    } catch (Refused&) {
      return false;
    } catch (Failure&) {
      return false;
    }
    return true;
  });
}

}  // namespace rec
