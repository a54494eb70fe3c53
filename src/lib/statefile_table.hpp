#pragma once
// The rows the read commands take from a state file holding one object of
// entries (the classification cache, the processed records): per entry, in
// the file's order, its identifier and the values at a few keys, made
// straight from the file's bytes. Only the values asked for are kept, their
// texts side by side in one block, so a file of tens of megabytes makes a
// table of a few and touches little more memory than its own bytes.
//
// The values are those of read_object's tree: a repeated identifier keeps
// its first place and takes the later entry, a repeated key in an entry
// the later value; a text the fast reader refuses is read by the strict
// reader, whose error texts a damaged file gets.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bigmem.hpp"
#include "lib/json.hpp"
#include "lib/statefile.hpp"

namespace statefile {

// A value a table takes from each entry: the one at `key`, or, with
// `outer`, the one at `key` inside the object at `outer`.
struct Column {
  const char* key;
  const char* outer = nullptr;
};

// A reader's columns in one list, each with the place its enum names
// (`at`), so that list and enum cannot drift apart: columns_in_order()
// tells at compile time that every place from 0 to `count` - 1 is taken, in
// order, and column_list() makes the list a table is made with.
//   struct Cols { enum : size_t { caption, category, count }; };
//   constexpr statefile::PlacedColumn kCols[] = {{Cols::caption, {"caption"}}, {Cols::category, {"category"}}};
//   static_assert(statefile::columns_in_order(kCols, Cols::count));
struct PlacedColumn {
  size_t at;
  Column column;
};
template <size_t N>
constexpr bool columns_in_order(const PlacedColumn (&list)[N], size_t count) {
  if (N != count) return false;
  for (size_t i = 0; i < N; ++i)
    if (list[i].at != i) return false;
  return true;
}
template <size_t N>
std::vector<Column> column_list(const PlacedColumn (&list)[N]) {
  std::vector<Column> out;
  for (const auto& c : list) out.push_back(c.column);
  return out;
}

// What a column's value is in one entry (Absent also when the entry is no object).
enum class Cell : uint8_t { Absent, Null, Text, False, True, Other };
// What an entry is.
enum class Shape : uint8_t { Object, Array, Other };

class Table {
 public:
  static constexpr size_t npos = SIZE_MAX;

  State state = State::Missing;
  std::string error;  // Unreadable / Unparsable: as read_object gives it
  bool not_utf8 = false;  // Unparsable because the bytes are not UTF-8

  size_t size() const { return rows_; }
  std::string_view id(size_t row) const { return text_at(row * stride_); }
  Shape shape(size_t row) const { return static_cast<Shape>(kind(row * stride_) & kShapeBits); }
  Cell cell(size_t row, size_t col) const { return static_cast<Cell>(kind(row * stride_ + 1 + col)); }
  // The text at a cell; nothing when it holds another value or none.
  std::optional<std::string_view> text(size_t row, size_t col) const {
    if (cell(row, col) != Cell::Text) return std::nullopt;
    return text_at(row * stride_ + 1 + col);
  }
  bool is_true(size_t row, size_t col) const { return cell(row, col) == Cell::True; }
  // A key of a column without `outer` stood twice in the entry. Known only
  // when knows_repeats(): a text the strict reader read gives its tree,
  // where a repeated key has left one value.
  bool repeated(size_t row) const { return kind(row * stride_) & kRepeatedBit; }
  bool knows_repeats() const { return knows_repeats_; }
  // An identifier stood twice in the file (its row holds the later entry).
  bool ids_repeated() const { return ids_repeated_; }
  // The row of an identifier, or npos.
  size_t find(std::string_view id) const;
  // The same, looking first at row `near`: a reader going through another
  // file whose entries stand mostly in the same order as this one's finds
  // them without a look at the index (a large table's is spread far).
  size_t find(std::string_view id, size_t near) const {
    if (near < rows_ && this->id(near) == id) return near;
    return find(id);
  }

  // For a reader going through the rows in another order than the file's:
  // asks for a row's cells to be fetched into the cache ahead of their use,
  // and (once those are there) its texts, so that the misses of a large
  // table overlap instead of waiting one after another.
  void prefetch(size_t row) const {
    const size_t slot = row * stride_;
    __builtin_prefetch(kinds_.data() + slot);
    __builtin_prefetch(spans_.data() + slot * sizeof(Span));
    __builtin_prefetch(spans_.data() + (slot + stride_) * sizeof(Span) - 1);
  }
  void prefetch_texts(size_t row) const {
    for (size_t slot = row * stride_, end = slot + stride_; slot < end; ++slot) {
      if (slot != row * stride_ && kind(slot) != static_cast<uint8_t>(Cell::Text)) continue;
      const Span& s = reinterpret_cast<const Span*>(spans_.data())[slot];
      __builtin_prefetch(texts_.data() + s.at);
    }
  }

  // From a file's bytes, followed by `padding` bytes that may be read.
  static Table of_bytes(std::string_view bytes, size_t padding, const std::vector<Column>& columns);
  // From an object read already (anything else makes an empty table).
  static Table of_value(const json& object, const std::vector<Column>& columns);

 private:
  struct Span {
    uint32_t at, len;
  };
  static constexpr uint8_t kShapeBits = 0x0f, kRepeatedBit = 0x10;
  class Builder;

  std::string_view text_at(size_t slot) const {
    const Span& s = reinterpret_cast<const Span*>(spans_.data())[slot];
    return texts_.view(s.at, s.len);
  }
  uint8_t kind(size_t slot) const { return static_cast<uint8_t>(kinds_.data()[slot]); }

  size_t rows_ = 0;
  size_t stride_ = 1;  // slots per row: the identifier, then the columns
  bool knows_repeats_ = true;
  bool ids_repeated_ = false;
  // All in buffers of their own (mapped apart for a large file): the texts,
  // per slot where its text lies and what it holds (for the identifier's
  // slot: the row's shape and flag), and the identifiers' index (open
  // addressing: row + 1, 0 for a free place).
  bigmem::Buffer texts_, spans_, kinds_, index_;
  size_t mask_ = 0;
};

// The table of a file, kept for the whole process while the file is
// unchanged (as Kept tells), one per path and columns: every reader shares
// it. A missing or unreadable file gives a table of that state, looked at
// again on every call (the same table while a file stays missing).
std::shared_ptr<const Table> read_table_kept(const std::string& path, const std::vector<Column>& columns);

}  // namespace statefile
