#pragma once
// The project's JSON value type keeps insertion order: files and the wire
// carry keys in the order records declare them.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace jsonx {

// The object type behind `json`: entries in insertion order (a vector, like
// nlohmann's ordered_map, with the same results for every operation), plus a
// hash index over the keys once the object holds more than a few of them, so
// that a lookup or an insert costs the same in an object of 50,000 entries as
// in one of ten and a state file loads in time linear in its size. Objects of
// up to kIndexFrom entries are scanned and carry no index.
//
// The index is kept valid by every member that changes the entries; the
// vector members that could bypass it are not reachable.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct indexed_map : std::vector<std::pair<const Key, T>, Allocator> {
  using key_type = Key;
  using mapped_type = T;
  using Container = std::vector<std::pair<const Key, T>, Allocator>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  using key_compare = std::equal_to<>;

  static constexpr size_type kIndexFrom = 16;

  template <class K>
  using usable_key = std::enable_if_t<
      nlohmann::detail::is_usable_as_key_type<key_compare, key_type, K>::value &&
          std::is_convertible_v<const std::remove_cvref_t<K>&, std::string_view>,
      int>;

  indexed_map() noexcept(noexcept(Container())) : Container{} {}
  explicit indexed_map(const Allocator& alloc) noexcept(noexcept(Container(alloc))) : Container{alloc} {}
  // Entries as given, repeated keys included (a lookup finds the first),
  // exactly as nlohmann's ordered_map does.
  template <class It>
  indexed_map(It first, It last, const Allocator& alloc = Allocator()) : Container{first, last, alloc} {
    reindex();
  }
  indexed_map(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
      : Container{init, alloc} {
    reindex();
  }

  std::pair<iterator, bool> emplace(const key_type& key, T&& t) { return emplace_new(key, std::move(t)); }
  // A key given up by the caller (the parser's, json::operator[]) is moved in.
  std::pair<iterator, bool> emplace(key_type&& key, T&& t) { return emplace_new(std::move(key), std::move(t)); }
  template <class K, usable_key<K> = 0>
  std::pair<iterator, bool> emplace(K&& key, T&& t) {
    return emplace_new(std::forward<K>(key), std::move(t));
  }

  T& operator[](const key_type& key) { return emplace(key, T{}).first->second; }
  T& operator[](key_type&& key) { return emplace(std::move(key), T{}).first->second; }
  template <class K, usable_key<K> = 0>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  const T& operator[](const key_type& key) const { return at(key); }
  template <class K, usable_key<K> = 0>
  const T& operator[](K&& key) const {
    return at(key);
  }

  T& at(const key_type& key) { return at_impl(*this, key); }
  template <class K, usable_key<K> = 0>
  T& at(K&& key) {
    return at_impl(*this, key);
  }
  const T& at(const key_type& key) const { return at_impl(*this, key); }
  template <class K, usable_key<K> = 0>
  const T& at(K&& key) const {
    return at_impl(*this, key);
  }

  size_type erase(const key_type& key) { return erase_key(key); }
  template <class K, usable_key<K> = 0>
  size_type erase(K&& key) {
    return erase_key(key);
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    if (first == last) return first;
    const auto count = static_cast<size_type>(std::distance(first, last));
    const auto offset = static_cast<size_type>(std::distance(Container::begin(), first));
    const bool single = count == 1 && !repeats_;
    if (!slots_.empty() && single) unlink(offset);
    // Keys are const: the later entries are rebuilt in place, front to back.
    for (auto it = first; std::next(it, static_cast<std::ptrdiff_t>(count)) != Container::end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, static_cast<std::ptrdiff_t>(count)))};
    }
    Container::resize(this->size() - count);
    if (!slots_.empty() && !single) reindex();
    return Container::begin() + static_cast<std::ptrdiff_t>(offset);
  }

  size_type count(const key_type& key) const { return locate(key) < this->size() ? 1 : 0; }
  template <class K, usable_key<K> = 0>
  size_type count(K&& key) const {
    return locate(key) < this->size() ? 1 : 0;
  }

  iterator find(const key_type& key) { return Container::begin() + static_cast<std::ptrdiff_t>(locate(key)); }
  template <class K, usable_key<K> = 0>
  iterator find(K&& key) {
    return Container::begin() + static_cast<std::ptrdiff_t>(locate(key));
  }
  const_iterator find(const key_type& key) const {
    return Container::begin() + static_cast<std::ptrdiff_t>(locate(key));
  }
  template <class K, usable_key<K> = 0>
  const_iterator find(K&& key) const {
    return Container::begin() + static_cast<std::ptrdiff_t>(locate(key));
  }

  std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type& value) { return emplace_new(value.first, T(value.second)); }
  template <class InputIt, class = std::enable_if_t<std::is_convertible_v<
                               typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
  void insert(InputIt first, InputIt last) {
    for (auto it = first; it != last; ++it) insert(*it);
  }

  void clear() noexcept {
    Container::clear();
    slots_.clear();
  }
  void swap(indexed_map& other) noexcept {
    Container::swap(other);
    slots_.swap(other.slots_);
    std::swap(repeats_, other.repeats_);
  }

  // For tests: whether lookups go through the index.
  bool indexed() const { return !slots_.empty(); }

 private:
  // Writes that would leave the index behind.
  using Container::assign;
  using Container::emplace_back;
  using Container::pop_back;
  using Container::push_back;
  using Container::resize;

  // One cell of an open-addressing table (linear probing, at most half
  // full): the entry's position + 1 (0: empty) and its key's hash.
  struct Slot {
    uint32_t at = 0;
    uint32_t hash = 0;
  };
  std::vector<Slot> slots_;  // empty, or a power of two long
  bool repeats_ = false;     // built from entries with a repeated key

  static uint32_t hash_of(std::string_view k) { return static_cast<uint32_t>(std::hash<std::string_view>{}(k)); }
  const Key& key_at(size_type i) const { return Container::operator[](i).first; }
  size_t mask() const { return slots_.size() - 1; }

  // The entry's position, or size() when the key is absent.
  size_type locate(std::string_view k) const { return locate(k, slots_.empty() ? 0 : hash_of(k)); }
  size_type locate(std::string_view k, uint32_t h) const {
    const size_type n = this->size();
    if (slots_.empty()) {
      for (size_type i = 0; i < n; ++i)
        if (key_at(i) == k) return i;
      return n;
    }
    for (size_t s = h & mask();; s = (s + 1) & mask()) {
      const Slot& c = slots_[s];
      if (c.at == 0) return n;
      if (c.hash == h && key_at(c.at - 1) == k) return c.at - 1;
    }
  }

  template <class Self, class K>
  static auto& at_impl(Self& self, const K& key) {
    const size_type i = self.locate(key);
    if (i == self.size()) throw std::out_of_range("key not found");
    return self.Container::operator[](i).second;
  }

  template <class K>
  std::pair<iterator, bool> emplace_new(K&& key, T&& t) {
    const uint32_t h = hash_of(key);
    const size_type i = locate(key, h);
    if (i < this->size()) return {Container::begin() + static_cast<std::ptrdiff_t>(i), false};
    if (this->size() == this->capacity()) grow();
    Container::emplace_back(std::forward<K>(key), std::move(t));
    const size_type n = this->size();
    if (slots_.empty()) {
      if (n > kIndexFrom) reindex();
      return {std::prev(Container::end()), true};
    }
    if (n * 2 > slots_.size()) widen();
    link(n - 1, h);
    return {std::prev(Container::end()), true};
  }

  template <class K>
  size_type erase_key(const K& key) {
    const size_type i = locate(key);
    if (i == this->size()) return 0;
    erase(Container::begin() + static_cast<std::ptrdiff_t>(i));
    return 1;
  }

  // The vector's own growth would copy every entry, values included (a
  // pair with a const key has no non-throwing move, so the vector copies to
  // stay exception-safe): whole sub-trees, again at each doubling. Here the
  // keys are copied and the values moved.
  void grow() {
    Container bigger(this->get_allocator());
    bigger.reserve(std::max<size_type>(8, this->capacity() * 2));
    for (auto& e : static_cast<Container&>(*this)) bigger.emplace_back(e.first, std::move(e.second));
    Container::swap(bigger);
  }

  // Doubles the table, placing each cell by the hash it keeps: no key is
  // read again (they are unique in the table already).
  void widen() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& c : old)
      if (c.at != 0) {
        size_t s = c.hash & mask();
        while (slots_[s].at != 0) s = (s + 1) & mask();
        slots_[s] = c;
      }
  }

  void link(size_type pos, uint32_t h) {
    size_t s = h & mask();
    while (slots_[s].at != 0) s = (s + 1) & mask();
    slots_[s] = Slot{static_cast<uint32_t>(pos + 1), h};
  }

  // Builds the index afresh (none for small objects). With repeated keys
  // the first one is indexed, so a lookup finds what a scan would.
  void reindex() {
    slots_.clear();
    repeats_ = false;
    const size_type n = this->size();
    if (n <= kIndexFrom) return;
    size_t cap = 64;
    while (cap < n * 2) cap <<= 1;
    slots_.assign(cap, Slot{});
    for (size_type i = 0; i < n; ++i) {
      const uint32_t h = hash_of(key_at(i));
      if (locate(key_at(i), h) == n) link(i, h);
      else repeats_ = true;
    }
  }

  // Takes the entry at `pos` out of the index (before the entries behind it
  // move forward one place): backward-shift deletion, then every later
  // position drops by one. Keys are unique here (see repeats_).
  void unlink(size_type pos) {
    const uint32_t target = static_cast<uint32_t>(pos + 1);
    size_t hole = hash_of(key_at(pos)) & mask();
    while (slots_[hole].at != target) hole = (hole + 1) & mask();
    for (size_t next = (hole + 1) & mask(); slots_[next].at != 0; next = (next + 1) & mask()) {
      const size_t home = slots_[next].hash & mask();
      // The cell may fill the hole unless its home lies cyclically in (hole, next].
      const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
      if (stays) continue;
      slots_[hole] = slots_[next];
      hole = next;
    }
    slots_[hole] = Slot{};
    for (Slot& c : slots_)
      if (c.at > target) --c.at;
  }
};

}  // namespace jsonx

using json = nlohmann::basic_json<jsonx::indexed_map>;
// Instantiated once, in json.cpp, instead of in every source that uses it.
extern template class nlohmann::basic_json<jsonx::indexed_map>;

namespace jsonx {
// Compact text without whitespace; invalid UTF-8 in strings is replaced
// rather than throwing, so a stray byte never fails a write.
std::string compact(const json& v);
// Pretty text, two-space indent, no trailing newline.
std::string pretty(const json& v);
// Nesting deeper than this is a parse error everywhere (the strict record
// reader has the same limit): a hostile file cannot exhaust the stack or
// grow without bound when it is written back indented.
inline constexpr int kMaxDepth = 128;
// True when arrays and objects in `text` nest deeper than `limit`.
bool too_deep(std::string_view text, int limit);
// Parses one JSON document; absent when the text is not exactly one value
// or nests deeper than kMaxDepth.
std::optional<json> parse(std::string_view text);
}  // namespace jsonx
