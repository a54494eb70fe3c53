// Reading and writing the action records: both forms, the null rules, and
// the script answer's shape.
#include <gtest/gtest.h>

#include "vault/actions.hpp"

namespace {

// One row of a table that check runs. A row either fails to read, and then only its error is
// compared, or reads, and then it is compared with the record written back.
struct ReadCase {
  const char* name;
  const char* text;
  const char* error;    // nullptr: reads; else a part of the reader's message
  // Left nullptr in rows that are meant to fail: check moves on to the next row before it would
  // use this.
  const char* written;  // the record written back (when it reads)
};

// Reads each case as a T; a readable one is written back and compared.
template <class T, size_t N>
void check(const ReadCase (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = rec::from_text<T>(c.text);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
      // Skips the second reading below, where json::parse would throw on a text that isn't JSON as
      // a whole, such as the row with trailing text.
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    // Compared as text, so the order of the keys and the nulls written out count too, not just the
    // values.
    EXPECT_EQ(jsonx::compact(r->to_json()), c.written);
    // The same value given as parsed JSON reads alike.
    auto again = rec::from_value<T>(json::parse(c.text));
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->to_json(), r->to_json());
  }
}

// Pins which fields may be left out. Without a category, caption or delete_strategy the record
// gets null, and without is_sensitive it gets false, but an explicit null for is_sensitive is
// refused.
TEST(ActionRecords, ReadsActionsAndWritesAllSevenKeys) {
  // In the array form position takes the place of the key: uuid, path, type, category, caption,
  // delete_strategy, is_sensitive. Six values read because the seventh falls back to false; five
  // don't, although the missing delete_strategy could be left out of an object.
  const ReadCase cases[] = {
      {"three keys", R"({"uuid":"u","path":"/p.png","type":"accept"})", nullptr,
       R"({"uuid":"u","path":"/p.png","type":"accept","category":null,"caption":null,"delete_strategy":null,"is_sensitive":false})"},
      {"nulls for optional texts, unknown key dropped",
       R"({"uuid":"u","path":"p","type":"delete","category":null,"caption":null,"delete_strategy":"hard","extra":[1],"is_sensitive":true})",
       nullptr,
       R"({"uuid":"u","path":"p","type":"delete","category":null,"caption":null,"delete_strategy":"hard","is_sensitive":true})"},
      {"array of six", R"(["u","p","change","tool","cap",null])", nullptr,
       R"({"uuid":"u","path":"p","type":"change","category":"tool","caption":"cap","delete_strategy":null,"is_sensitive":false})"},
      {"array of seven", R"(["u","p","accept",null,null,null,true])", nullptr,
       R"({"uuid":"u","path":"p","type":"accept","category":null,"caption":null,"delete_strategy":null,"is_sensitive":true})"},
      {"array of five", R"(["u","p","accept",null,null])", "invalid length", nullptr},
      {"array of three", R"(["u","p","accept"])", "invalid length", nullptr},
      {"array of eight", R"(["u","p","accept",null,null,null,false,1])", "", nullptr},
      {"null is_sensitive", R"({"uuid":"u","path":"p","type":"accept","is_sensitive":null})", "expected a boolean",
       nullptr},
      {"duplicate key", R"({"uuid":"u","path":"p","type":"accept","uuid":"v"})", "duplicate field `uuid`", nullptr},
      {"missing path", R"({"uuid":"u","type":"accept"})", "missing field `path`", nullptr},
      {"number as category", R"({"uuid":"u","path":"p","type":"accept","category":3})", "invalid type", nullptr},
      {"not a record", R"("accept")", "invalid type", nullptr},
  };
  check<vault::ActionIn>(cases);
}

// The summary is kept as whatever JSON it is: 5, an object or null. A null counts as given, while
// leaving the key out is an error.
TEST(ActionRecords, ReadsTheScriptAnswer) {
  // Arrays nest here: in the second row the outer array holds results and summary, and the inner
  // one holds uuid, ok and detail. An inner array of two values is refused.
  const ReadCase cases[] = {
      {"number summary", R"({"results":[],"summary":5})", nullptr, R"({"results":[],"summary":5})"},
      {"arrays", R"([[[ "a", true, "done" ]], {"x":1}])", nullptr,
       R"({"results":[{"uuid":"a","ok":true,"detail":"done"}],"summary":{"x":1}})"},
      {"extra keys ignored", R"({"results":[{"uuid":"a","ok":false,"detail":"d","more":1}],"summary":null,"n":2})",
       nullptr, R"({"results":[{"uuid":"a","ok":false,"detail":"d"}],"summary":null})"},
      {"no summary", R"({"results":[]})", "missing field `summary`", nullptr},
      {"result without detail", R"({"results":[{"uuid":"a","ok":true}],"summary":{}})", "missing field `detail`",
       nullptr},
      {"result of two values", R"({"results":[["a",true]],"summary":{}})", "invalid length", nullptr},
      {"ok as text", R"({"results":[{"uuid":"a","ok":"yes","detail":""}],"summary":{}})", "invalid type", nullptr},
      {"trailing text", R"({"results":[],"summary":1} x)", "trailing characters", nullptr},
  };
  check<vault::ApplyOutput>(cases);
}

}  // namespace
