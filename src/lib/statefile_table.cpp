#include "lib/statefile_table.hpp"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "lib/fsx.hpp"
#include "lib/record_text.hpp"

namespace statefile {

static_assert(kReadPadding >= rec::kFastPadding);

namespace {

namespace dom = simdjson::dom;

// The two trees a table is made from, seen the same way.
struct DomTree {
  using Value = dom::element;
  static Shape shape(const Value& v) {
    switch (v.type()) {
      case dom::element_type::OBJECT: return Shape::Object;
      case dom::element_type::ARRAY: return Shape::Array;
      default: return Shape::Other;
    }
  }
  static Cell cell(const Value& v) {
    switch (v.type()) {
      case dom::element_type::STRING: return Cell::Text;
      case dom::element_type::NULL_VALUE: return Cell::Null;
      case dom::element_type::BOOL: return v.get_bool().value_unsafe() ? Cell::True : Cell::False;
      default: return Cell::Other;
    }
  }
  static std::string_view text(const Value& v) { return v.get_string().value_unsafe(); }
  template <class F>
  static void members(const Value& v, F&& f) {
    // A copy: the result holding it lives only to the end of the statement.
    const dom::object o = v.get_object().value_unsafe();
    for (const dom::key_value_pair kv : o) f(kv.key, kv.value);
  }
};

struct JsonTree {
  using Value = json;
  static Shape shape(const Value& v) {
    return v.is_object() ? Shape::Object : v.is_array() ? Shape::Array : Shape::Other;
  }
  static Cell cell(const Value& v) {
    if (v.is_string()) return Cell::Text;
    if (v.is_null()) return Cell::Null;
    if (v.is_boolean()) return v.get<bool>() ? Cell::True : Cell::False;
    return Cell::Other;
  }
  static std::string_view text(const Value& v) { return v.get_ref<const std::string&>(); }
  template <class F>
  static void members(const Value& v, F&& f) {
    for (const auto& [k, x] : v.items()) f(std::string_view(k), x);
  }
};

size_t hash_id(std::string_view id) { return std::hash<std::string_view>{}(id); }

}  // namespace

class Table::Builder {
 public:
  // Room for `rows` entries and `text` bytes of texts.
  Builder(Table& t, const std::vector<Column>& columns, size_t rows, size_t text) : t_(t), columns_(columns) {
    t_.stride_ = 1 + columns.size();
    t_.texts_ = bigmem::Buffer(text + 1);
    t_.spans_ = bigmem::Buffer(rows * t_.stride_ * sizeof(Span));
    t_.kinds_ = bigmem::Buffer(rows * t_.stride_);
    size_t places = 16;
    while (places < rows * 2) places *= 2;
    t_.index_ = bigmem::Buffer(places * sizeof(uint32_t), true);
    t_.mask_ = places - 1;
    for (const auto& c : columns) {
      keys_.emplace_back(c.key);
      if (c.outer && std::find(outers_.begin(), outers_.end(), std::string_view(c.outer)) == outers_.end())
        outers_.push_back(c.outer);
    }
    outer_columns_.assign(outers_.size(), 0);
    for (size_t c = 0; c < columns.size(); ++c)
      if (columns[c].outer) outer_columns_[outer_of(columns[c].outer)] |= uint64_t{1} << c;
    inner_guesses_.resize(outers_.size());
  }

  template <class Tree>
  void entry(std::string_view id, const typename Tree::Value& v) {
    const size_t row = row_of(id);
    const size_t base = row * t_.stride_;
    const Shape shape = Tree::shape(v);
    kinds()[base] = static_cast<uint8_t>(shape);
    for (size_t c = 0; c < columns_.size(); ++c) kinds()[base + 1 + c] = static_cast<uint8_t>(Cell::Absent);
    if (shape != Shape::Object) return;
    uint64_t seen = 0;
    size_t place = 0;
    Tree::members(v, [&](std::string_view key, const typename Tree::Value& x) {
      const Meaning m = meaning(guesses_, place++, key, [&] { return meaning_of(key); });
      if (seen & m.plain) kinds()[base] |= kRepeatedBit;
      seen |= m.plain;
      for (uint64_t cols = m.plain; cols; cols &= cols - 1) put<Tree>(base + 1 + std::countr_zero(cols), x);
      if (m.outer < 0) return;
      // The later object in its place: only its values count.
      for (uint64_t cols = outer_columns_[m.outer]; cols; cols &= cols - 1)
        kinds()[base + 1 + std::countr_zero(cols)] = static_cast<uint8_t>(Cell::Absent);
      if (Tree::shape(x) != Shape::Object) return;
      size_t inner_place = 0;
      Tree::members(x, [&](std::string_view inner, const typename Tree::Value& y) {
        const Meaning im =
            meaning(inner_guesses_[m.outer], inner_place++, inner, [&] { return inner_meaning_of(m.outer, inner); });
        for (uint64_t cols = im.plain; cols; cols &= cols - 1) put<Tree>(base + 1 + std::countr_zero(cols), y);
      });
    });
  }

 private:
  // What a member's key stands for: the columns taking its value, and the
  // outer object whose columns it holds (its place in outers_, or -1).
  struct Meaning {
    uint64_t plain = 0;
    int outer = -1;
  };
  // The entries of a file mostly name the same keys in the same order, so
  // the key seen last at a member's place is tried first: one comparison
  // per member instead of one per column. The keys seen lie in the tree,
  // which outlives the builder.
  struct Guess {
    bool set = false;
    std::string_view key;
    Meaning meaning;
  };

  Table& t_;
  const std::vector<Column>& columns_;
  std::vector<std::string_view> keys_;  // per column
  std::vector<std::string_view> outers_;
  std::vector<uint64_t> outer_columns_;  // per outer: its columns
  std::vector<Guess> guesses_;           // per member's place in an entry
  std::vector<std::vector<Guess>> inner_guesses_;  // per outer, per member's place in it

  template <class Resolve>
  static Meaning meaning(std::vector<Guess>& guesses, size_t place, std::string_view key, Resolve&& resolve) {
    if (place >= guesses.size()) guesses.resize(place + 1);
    Guess& g = guesses[place];
    if (!g.set || g.key != key) g = Guess{true, key, resolve()};
    return g.meaning;
  }
  int outer_of(std::string_view key) const {
    for (size_t o = 0; o < outers_.size(); ++o)
      if (outers_[o] == key) return static_cast<int>(o);
    return -1;
  }
  Meaning meaning_of(std::string_view key) const {
    Meaning m;
    for (size_t c = 0; c < columns_.size(); ++c)
      if (!columns_[c].outer && keys_[c] == key) m.plain |= uint64_t{1} << c;
    m.outer = outer_of(key);
    return m;
  }
  Meaning inner_meaning_of(int outer, std::string_view key) const {
    Meaning m;
    for (uint64_t cols = outer_columns_[outer]; cols; cols &= cols - 1) {
      const int c = std::countr_zero(cols);
      if (keys_[c] == key) m.plain |= uint64_t{1} << c;
    }
    return m;
  }

  uint8_t* kinds() { return reinterpret_cast<uint8_t*>(t_.kinds_.data()); }
  Span* spans() { return reinterpret_cast<Span*>(t_.spans_.data()); }
  uint32_t* index() { return reinterpret_cast<uint32_t*>(t_.index_.data()); }

  Span keep(std::string_view s) {
    return Span{static_cast<uint32_t>(t_.texts_.append(s)), static_cast<uint32_t>(s.size())};
  }

  // The row of an identifier: a new one, or the one it had before.
  size_t row_of(std::string_view id) {
    for (size_t at = hash_id(id) & t_.mask_;; at = (at + 1) & t_.mask_) {
      const uint32_t found = index()[at];
      if (found == 0) {
        const size_t row = t_.rows_++;
        index()[at] = static_cast<uint32_t>(row + 1);
        spans()[row * t_.stride_] = keep(id);
        return row;
      }
      if (t_.id(found - 1) == id) {
        t_.ids_repeated_ = true;
        kinds()[(found - 1) * t_.stride_] = 0;
        return found - 1;
      }
    }
  }

  template <class Tree>
  void put(size_t slot, const typename Tree::Value& v) {
    const Cell c = Tree::cell(v);
    kinds()[slot] = static_cast<uint8_t>(c);
    if (c == Cell::Text) spans()[slot] = keep(Tree::text(v));
  }
};

size_t Table::find(std::string_view id) const {
  if (!rows_) return npos;
  const uint32_t* places = reinterpret_cast<const uint32_t*>(index_.data());
  for (size_t at = hash_id(id) & mask_;; at = (at + 1) & mask_) {
    const uint32_t found = places[at];
    if (found == 0) return npos;
    if (this->id(found - 1) == id) return found - 1;
  }
}

Table Table::of_value(const json& object, const std::vector<Column>& columns) {
  Table t;
  t.state = State::Ok;
  if (!object.is_object()) {
    Builder b(t, columns, 0, 0);
    return t;
  }
  // Room for every text an entry could give.
  size_t text = 0;
  for (const auto& [id, v] : object.items()) {
    text += id.size();
    if (!v.is_object()) continue;
    for (const auto& [k, x] : v.items()) {
      if (x.is_string()) text += x.get_ref<const std::string&>().size();
      if (x.is_object())
        for (const auto& [k2, y] : x.items())
          if (y.is_string()) text += y.get_ref<const std::string&>().size();
    }
  }
  Builder b(t, columns, object.size(), text);
  for (const auto& [id, v] : object.items()) b.entry<JsonTree>(id, v);
  // A tree holds one value per key: repeats left no trace.
  t.knows_repeats_ = false;
  return t;
}

Table Table::of_bytes(std::string_view bytes, size_t padding, const std::vector<Column>& columns) {
  Table t;
  if (!fsx::valid_utf8(bytes)) {
    t.state = State::Unparsable;
    t.error = "stream did not contain valid UTF-8";
    t.not_utf8 = true;
    return t;
  }
  const bool fast = rec::with_fast_tree(bytes, padding >= rec::kFastPadding, [&](const dom::element& root) {
    // Anything but an object: the strict reader words the refusal.
    if (root.type() != dom::element_type::OBJECT) return false;
    const dom::object o = root.get_object().value_unsafe();
    size_t rows = o.size();
    if (rows == 0xFFFFFF) {  // the count saturates there
      rows = 0;
      for (auto it = o.begin(); it != o.end(); ++it) ++rows;
    }
    t.state = State::Ok;
    // An unescaped text is never longer than in the file.
    Builder b(t, columns, rows, bytes.size());
    for (const dom::key_value_pair kv : o) b.entry<DomTree>(kv.key, kv.value);
    return true;
  });
  if (fast) return t;
  Object strict = object_of(checked(std::string(bytes)));
  if (strict.state != State::Ok) {
    Table bad;
    bad.state = strict.state;
    bad.error = std::move(strict.error);
    return bad;
  }
  return of_value(strict.value, columns);
}

std::shared_ptr<const Table> read_table_kept(const std::string& path, const std::vector<Column>& columns) {
  std::string key = path;
  for (const auto& c : columns) key.append(1, '\0').append(c.outer ? c.outer : "").append(1, '/').append(c.key);
  auto build = [&](std::string_view bytes) { return Table::of_bytes(bytes, kReadPadding, columns); };
  if (auto t = kept_for<Table>(key).get(path, "", build))
    return t;
  // Missing or unreadable: nothing to keep, but the same table of a missing
  // file while it stays missing, so what readers make from it is kept too.
  Text text = read_text(path);
  if (text.state == State::Missing) {
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<const Table>> missing;
    std::lock_guard<std::mutex> g(mu);
    auto& t = missing[key];
    if (!t) t = std::make_shared<const Table>();
    return t;
  }
  if (text.state == State::Ok) return std::make_shared<const Table>(Table::of_bytes(text.text, 0, columns));
  auto t = std::make_shared<Table>();
  t->state = text.state;
  t->error = std::move(text.error);
  t->not_utf8 = text.state == State::Unparsable;  // the only parse read_text does
  return t;
}

}  // namespace statefile
