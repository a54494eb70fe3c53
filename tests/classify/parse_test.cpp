// Reading a model's reply into a classification record.
#include <gtest/gtest.h>

#include "classify/parse.hpp"
#include "classify/records.hpp"
#include "support/temp_home.hpp"

using testing_support::TempHome;

namespace {

// A taxonomy with "reference" archived and one custom cluster of each state.
const char* kTaxonomy = R"({"overrides":{},"custom":[
  {"id":"custom-0a1b2c3d","label":"旅行","drawer_file":"Custom/旅行.md"},
  {"id":"custom-deadbeef","label":"旧","drawer_file":"Custom/旧.md"}],
  "disabled":["reference","custom-deadbeef"]})";

// A row is one reply run through the parser once. The row's kind follows from error_prefix:
// non-null means the parse must fail and expect is never read, null means it must succeed and the
// listed keys are compared.
struct Case {
  const char* name;
  bool archived_reference;  // use kTaxonomy instead of the built-in state
  std::string reply;
  // Expected: an error beginning with this text, or the fields below.
  const char* error_prefix;
  // Keys left out here are not compared, so a row pins just the fields it is about. Error rows put
  // a null in this place.
  json expect;  // a subset of the output's keys
};

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. On failure
// the caller gets a null json and goes on, so its own comparison fails as well.
json parse_ok(const std::string& reply) {
  auto r = anthropic::parse_classify_output("u1", reply);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : json();
}

}  // namespace

// A failed ASSERT ends the whole table at that row, while a failed EXPECT lets the later rows run.
// For this reason each message carries the row's name.
TEST(ParseClassifyOutput, Table) {
  // The fence and prose rows share this result: whatever surrounds the object, the same two fields
  // must come out.
  const json base = {{"category", "tool"}, {"caption", "试试"}};
  // The order of the entity steps shows in the de-duplication row. Its nine entries lose "A" as a
  // repeat of "a", which leaves eight, and the cut to seven then ends at "g". Cutting first would
  // have ended the list at "f".
  const std::vector<Case> cases = {
      // Finding the JSON text.
      {"json fence", false, "```json\n{\"category\":\"tool\",\"caption\":\"试试\"}\n```", nullptr, base},
      {"plain fence", false, "```\n{\"category\":\"tool\",\"caption\":\"试试\"}\n```", nullptr, base},
      {"fence with language in capitals", false, "```JSON\n{\"category\":\"tool\",\"caption\":\"试试\"}\n```",
       nullptr, base},
      {"fence with prose inside", false, "```\n结果如下 {\"category\":\"tool\",\"caption\":\"试试\"} 完毕\n```",
       nullptr, base},
      {"prose around", false, "好的,分类结果:{\"category\":\"tool\",\"caption\":\"试试\"} 希望有帮助。", nullptr, base},
      {"surrounding white space", false, "\u3000 \n{\"category\":\"tool\",\"caption\":\"试试\"}\n\u3000", nullptr,
       base},
      {"object then prose", false, "{\"category\":\"tool\"} 以上。", "JSONDecodeError: trailing characters at line 1 column ",
       nullptr},
      {"no braces", false, "这是一张截图", "JSONDecodeError: ", nullptr},
      {"lone brace", false, "{", "JSONDecodeError: ", nullptr},
      {"closing before opening", false, "} and {", "JSONDecodeError: ", nullptr},
      {"empty", false, "", "JSONDecodeError: ", nullptr},
      // Not an object: every field takes its default.
      {"a list", false, "[1, 2]", nullptr,
       {{"category", nullptr}, {"caption", ""}, {"entities", json::array()}, {"confidence", "high"},
        {"priority", nullptr}, {"is_sensitive", false}, {"music_title", nullptr}, {"music_artist", nullptr}}},
      {"a number", false, "42", nullptr, {{"category", nullptr}, {"caption", ""}}},
      // Entities.
      {"entities cleaned", false, R"({"entities":["  Cursor  ","cursor","",3,null,"Figma"]})", nullptr,
       {{"entities", {"Cursor", "Figma"}}}},
      {"entities cut to seven", false, R"({"entities":["a","b","c","d","e","f","g","h","i"]})", nullptr,
       {{"entities", {"a", "b", "c", "d", "e", "f", "g"}}}},
      {"seven counted after de-duplication", false, R"({"entities":["a","A","b","c","d","e","f","g","h"]})",
       nullptr, {{"entities", {"a", "b", "c", "d", "e", "f", "g"}}}},
      {"unicode letter case", false, R"({"entities":["ÄPFEL","äpfel","Straße","STRASSE"]})", nullptr,
       {{"entities", {"ÄPFEL", "Straße", "STRASSE"}}}},
      {"entities not a list", false, R"({"entities":"Cursor"})", nullptr, {{"entities", json::array()}}},
      // Category.
      {"legacy id mapped", false, R"({"category":"knowledge"})", nullptr, {{"category", "reference"}}},
      {"legacy id of an archived cluster", true, R"({"category":"knowledge"})", nullptr, {{"category", nullptr}}},
      {"archived cluster", true, R"({"category":"reference"})", nullptr, {{"category", nullptr}}},
      {"other letter case", false, R"({"category":"Tool"})", nullptr, {{"category", nullptr}}},
      {"surrounding spaces", false, R"({"category":" tool"})", nullptr, {{"category", nullptr}}},
      {"unknown id", false, R"({"category":"recipes"})", nullptr, {{"category", nullptr}}},
      {"category not text", false, R"({"category":7})", nullptr, {{"category", nullptr}}},
      {"enabled custom id", true, R"({"category":"custom-0a1b2c3d"})", nullptr, {{"category", "custom-0a1b2c3d"}}},
      {"archived custom id", true, R"({"category":"custom-deadbeef"})", nullptr, {{"category", nullptr}}},
      // Plain fields.
      {"caption kept even when empty", false, R"({"caption":""})", nullptr, {{"caption", ""}}},
      {"caption not text", false, R"({"caption":12})", nullptr, {{"caption", ""}}},
      {"confidence missing", false, R"({})", nullptr, {{"confidence", "high"}}},
      {"confidence any text", false, R"({"confidence":"medium"})", nullptr, {{"confidence", "medium"}}},
      {"sensitive as text", false, R"({"is_sensitive":"true"})", nullptr, {{"is_sensitive", false}}},
      {"sensitive", false, R"({"is_sensitive":true})", nullptr, {{"is_sensitive", true}}},
      {"priority text", false, R"({"priority":"someday"})", nullptr, {{"priority", "someday"}}},
      {"priority null", false, R"({"priority":null})", nullptr, {{"priority", nullptr}}},
      {"priority number", false, R"({"priority":1})", nullptr, {{"priority", nullptr}}},
      {"priority list", false, R"({"priority":["immediate"]})", nullptr, {{"priority", nullptr}}},
      // Music.
      {"music null", false, R"({"music":null})", nullptr, {{"music_title", nullptr}, {"music_artist", nullptr}}},
      {"music title only", false, R"({"music":{"title":"晴天","artist":""}})", nullptr,
       {{"music_title", "晴天"}, {"music_artist", nullptr}}},
      {"music untrimmed", false, R"({"music":{"title":" 晴天 ","artist":"周杰伦"}})", nullptr,
       {{"music_title", " 晴天 "}, {"music_artist", "周杰伦"}}},
      {"music not an object", false, R"({"music":"晴天"})", nullptr, {{"music_title", nullptr}}},
      {"music fields not text", false, R"({"music":{"title":5,"artist":null}})", nullptr,
       {{"music_title", nullptr}, {"music_artist", nullptr}}},
  };
  // Declared outside the loop so that it outlives each row's own home. Rows with the flag off run
  // against this one, where the test writes no taxonomy.
  TempHome plain;
  for (const auto& c : cases) {
    // An optional, because just the rows with the flag set need a second home. It is destroyed at
    // the end of the iteration, so the archived clusters of one row do not reach the next.
    std::optional<TempHome> custom;
    if (c.archived_reference) {
      custom.emplace();
      // Has to be on disk before the parser is called. The parser takes no taxonomy argument, so
      // the home is the way the archived state reaches it.
      custom->write(".veskshots/taxonomy.json", kTaxonomy);
    }
    auto r = anthropic::parse_classify_output("u1", c.reply);
    if (c.error_prefix) {
      // The parsed record is printed only when the assertion fails, which is exactly when r holds
      // one to dereference. Going on without the ASSERT would read an error that is not there.
      ASSERT_FALSE(r) << c.name << ": " << jsonx::compact(*r);
      // Compares the start only, so a row may leave the tail open. "object then prose" stops
      // before the column number, which a test below pins exactly.
      EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << c.name << ": " << r.error();
      // The checks after this dereference r, which holds no record in an error row.
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    // Indexing a non-const json with a missing key adds it as null, so a row expecting null also
    // accepts an absent key. The RecordShape test pins the full set of keys.
    for (const auto& [k, v] : c.expect.items()) EXPECT_EQ((*r)[k], v) << c.name << " key " << k;
    // Whatever the model said, the record can be stored.
    EXPECT_TRUE(classify::ClassifyItemOut::from_json(*r)) << c.name;
  }
}

// Compares the serialized text, so key order counts too. The reply lists its keys in another
// order, nests the music fields and has an unknown key; the record starts with the uuid, has the
// music fields flat and drops "extra". The category also passes through the legacy mapping, from
// "watchlist" to "investing".
TEST(ParseClassifyOutput, RecordShape) {
  TempHome h;
  json out = parse_ok(R"({"music":{"title":"A","artist":"B"},"is_sensitive":false,"priority":"immediate",)"
                      R"("confidence":"low","entities":["X"],"caption":"c","category":"watchlist","extra":1})");
  EXPECT_EQ(jsonx::compact(out),
            R"({"uuid":"u1","category":"investing","caption":"c","entities":["X"],"confidence":"low",)"
            R"("priority":"immediate","is_sensitive":false,"music_title":"A","music_artist":"B"})");
}

// The object fills columns 1 to 7 and the space is column 8, so the error names column 9, the "t"
// of "tail". White space after the object is skipped before the position is taken.
TEST(ParseClassifyOutput, TrailingTextMessageNamesThePosition) {
  TempHome h;
  auto r = anthropic::parse_classify_output("u1", "{\"a\":1} tail");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "JSONDecodeError: trailing characters at line 1 column 9");
}

// An error record has none of the defaults a parsed reply gets: caption, entities and the rest are
// absent, while category is present as null.
TEST(ClassifyErrorRecord, ThreeKeysInOrder) {
  EXPECT_EQ(jsonx::compact(classify::error_record("u1", "file not found")),
            R"({"uuid":"u1","category":null,"error":"file not found"})");
}
