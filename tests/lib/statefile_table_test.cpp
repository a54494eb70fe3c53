// The state-file layer's tables: made straight from a file's bytes, they
// hold what read_object's tree holds at the keys asked for (valid, damaged
// and edge-case files alike). Kept tables: kept_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/statefile.hpp"
#include "lib/statefile_table.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using statefile::Cell;
using statefile::Column;
using statefile::Shape;
using statefile::Table;

// A column is a key and, optionally, the outer object that holds it: the third reads `vault_file`
// inside `note_ref`, not one at the top of the entry. The position in this list is the column
// number passed to cell and text, so expected and actual rows line up only while both walk it in
// order.
const std::vector<Column> kColumns = {{"caption"}, {"flag"}, {"vault_file", "note_ref"}};

// One row as text: the identifier, the shape, and per column what the cell holds.
std::string row_of(std::string_view id, Shape shape, const std::vector<std::pair<Cell, std::string>>& cells) {
  // Shape and cell kind are printed as their enum numbers. That keeps an empty text apart from an
  // absent or null cell, which would otherwise look the same.
  std::string s = std::string(id) + " " + std::to_string(static_cast<int>(shape));
  for (const auto& [c, t] : cells) s += " | " + std::to_string(static_cast<int>(c)) + ":" + t;
  return s;
}

// What the table must hold, worked out from read_object's tree.
std::vector<std::string> expected_rows(const json& tree) {
  // A null pointer means the key is not there, which differs from a JSON null. Numbers, arrays and
  // objects all count as Other and carry no text.
  auto cell = [](const json* v) -> std::pair<Cell, std::string> {
    if (!v) return {Cell::Absent, ""};
    if (v->is_string()) return {Cell::Text, v->get<std::string>()};
    if (v->is_null()) return {Cell::Null, ""};
    if (v->is_boolean()) return {v->get<bool>() ? Cell::True : Cell::False, ""};
    return {Cell::Other, ""};
  };
  std::vector<std::string> out;
  for (const auto& [id, entry] : tree.items()) {
    const Shape shape = entry.is_object() ? Shape::Object : entry.is_array() ? Shape::Array : Shape::Other;
    std::vector<std::pair<Cell, std::string>> cells;
    for (const auto& c : kColumns) {
      const json* at = nullptr;
      if (entry.is_object()) {
        // Follows the column's path through the tree. When the outer key is missing or is no
        // object, as in `"note_ref":"x"`, holder becomes null and the cell stays Absent; an entry
        // that is itself no object gives Absent for every column.
        const json* holder = &entry;
        if (c.outer) {
          auto o = entry.find(c.outer);
          holder = o != entry.end() && o->is_object() ? &*o : nullptr;
        }
        if (holder)
          if (auto v = holder->find(c.key); v != holder->end()) at = &*v;
      }
      cells.push_back(cell(at));
    }
    out.push_back(row_of(id, shape, cells));
  }
  return out;
}

std::vector<std::string> table_rows(const Table& t) {
  std::vector<std::string> out;
  for (size_t row = 0; row < t.size(); ++row) {
    std::vector<std::pair<Cell, std::string>> cells;
    for (size_t c = 0; c < kColumns.size(); ++c)
      cells.push_back({t.cell(row, c), std::string(t.text(row, c).value_or(""))});
    out.push_back(row_of(t.id(row), t.shape(row), cells));
    // Looking an identifier up must lead back to its own row, also after a repeated identifier was
    // folded into one row. EXPECT is used because ASSERT returns without a value, which this
    // function's return type does not allow.
    EXPECT_EQ(t.find(t.id(row)), row) << t.id(row);
  }
  return out;
}

TEST(StateTable, HoldsWhatTheTreeHoldsForEveryKindOfFile) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain", R"({"a":{"caption":"one","flag":true,"other":[1,2]},"b":{"caption":"two","flag":false}})"},
      {"empty object", "{}"},
      {"white space around", " \n{ \"a\" : { \"caption\" : \"x\" } }\n\n "},
      {"escapes and unicode", R"({"\u0041\n":{"caption":"say \"hi\"\t\\ \u00e9 \ud83d\ude00 中文"}})"},
      {"values of other kinds", R"({"a":{"caption":5,"flag":null},"b":{"caption":null,"flag":"yes"},"c":{"flag":1.5e3}})"},
      {"entries that are no object", R"({"a":[1,2],"b":"text","c":null,"d":3,"e":{"caption":"e"}})"},
      {"a repeated key: the later value", R"({"a":{"caption":"first","flag":true,"caption":"second"}})"},
      {"a repeated key whose later value is no text", R"({"a":{"caption":"first","caption":7}})"},
      {"a repeated identifier: first place, later entry",
       R"({"a":{"caption":"one"},"b":{"caption":"two"},"a":{"flag":true}})"},
      {"a nested key", R"({"a":{"note_ref":{"vault_file":"Drawers/x.md","section":"Inbox"}},"b":{"note_ref":"x"}})"},
      {"a repeated outer object: only the later counts",
       R"({"a":{"note_ref":{"vault_file":"one"},"note_ref":{"section":"two"}}})"},
      // Entries naming their keys in other orders and places than the
      // entries before them, and keys that stand for a column only at
      // another depth.
      {"keys in changing orders",
       R"({"a":{"caption":"1","flag":true,"note_ref":{"vault_file":"v1"}},)"
       R"("b":{"flag":false,"note_ref":{"section":"s","vault_file":"v2"},"caption":"2"},)"
       R"("c":{"x":1,"caption":"3","caption":"3b"},"d":{"caption":"4","flag":null,"x":2},)"
       R"("e":{"note_ref":{"caption":"inner"},"vault_file":"top","flag":true},"f":{"caption":"6","note_ref":7},)"
       R"("g":{"flag":true,"caption":"7","note_ref":{"vault_file":"v7"},"note_ref":{"flag":"inner"}}})"},
      {"negative zero and large numbers", R"({"a":{"caption":"z","flag":-0,"n":-0.0,"big":123456789012345678901234567890}})"},
      {"deep nesting elsewhere", R"({"a":{"caption":"c","deep":[[[[[[[[[[{"x":[[[]]]}]]]]]]]]]]}})"},
      // Damaged files: the strict reader's state and error text.
      {"truncated", R"({"a":{"caption":"one")"},
      {"trailing comma", R"({"a":{"caption":"one"},})"},
      {"a bad literal in a value no column reads", R"({"a":{"caption":"one","x":tru}})"},
      {"a bad number", R"({"a":{"caption":"one","x":01}})"},
      {"a control character in a text", std::string("{\"a\":{\"caption\":\"o\x01ne\"}}")},
      {"not an object", R"([{"caption":"one"}])"},
      {"a text alone", R"("caption")"},
      {"empty file", ""},
      {"two values", R"({"a":{}} {"b":{}})"},
      {"not UTF-8", std::string("{\"a\":{\"caption\":\"\xff\xfe\"}}")},
  };
  testing_support::TempDir dir;
  // The tree from read_object is the reference, so a case needs no hand-written rows. Damaged
  // files go through the same comparison, by state and error text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("state.json");
    // All cases use one path, so the kept read must also notice that the file was replaced since
    // the case before.
    fs::remove(path);
    dir.write("state.json", c.text);
    const statefile::Object tree = statefile::read_object(path);
    // Both ways of making a table: from a padded buffer (as kept reads
    // make them) and from a bare text.
    const Table from_text = Table::of_bytes(c.text, 0, kColumns);
    // Keeps the table alive while the loop below uses its bare pointer.
    const auto kept = statefile::read_table_kept(path, kColumns);
    for (const Table* t : {&from_text, kept.get()}) {
      // The state decides which rows are expected, so a mismatch ends the test here. For a file
      // that was not read as Ok the table must have no rows at all, not the ones before the
      // damage.
      ASSERT_EQ(t->state, tree.state) << t->error;
      EXPECT_EQ(t->error, tree.error);
      EXPECT_EQ(table_rows(*t), tree.state == statefile::State::Ok ? expected_rows(tree.value)
                                                                   : std::vector<std::string>{});
    }
    // Also holds for empty and damaged files, whose tables have nothing to search.
    EXPECT_EQ(from_text.find("no such id"), Table::npos);
  }
}

TEST(StateTable, RepeatsAreToldWhenTheBytesShowThem) {
  const Table keys = Table::of_bytes(R"({"a":{"caption":"1","caption":"2"},"b":{"caption":"3"}})", 0, kColumns);
  // The answers below are asked for only once the table says it can tell repeats.
  ASSERT_TRUE(keys.knows_repeats());
  // Row 0 names `caption` twice and row 1 once. A key repeated inside an entry does not count as a
  // repeated identifier.
  EXPECT_TRUE(keys.repeated(0));
  EXPECT_FALSE(keys.repeated(1));
  EXPECT_FALSE(keys.ids_repeated());
  const Table ids = Table::of_bytes(R"({"a":{},"b":{},"a":{}})", 0, kColumns);
  // The second `a` sets the flag but adds no row: three entries in the text, two rows in the
  // table.
  EXPECT_TRUE(ids.ids_repeated());
  EXPECT_EQ(ids.size(), 2u);
}

}  // namespace
