/*
 * Pins down what the record reader accepts and the wording it refuses with, given either JSON text
 * or an already parsed json value. The text form ends its messages with the line and column where
 * reading stopped; the value form has no source left to count in, so its messages stop short of
 * that. Further cases cover the helpers that print floats and strings in the style of these
 * messages, and free JSON read through rec::from_text.
 */
#include <gtest/gtest.h>

#include "config/settings.hpp"
#include "lib/record.hpp"
#include "support/temp_home.hpp"

using config::AppConfig;

namespace {

struct Case {
  const char* input;
  const char* error;
};

// The reader's messages, with the position where reading stopped.
TEST(RecordText, ErrorMessagesAndPositions) {
  testing_support::TempHome home;
  // A wrong scalar is reported at its last byte: in `{"user_name": 5}` the brace, the eleven-byte
  // key, the colon and the space put the 5 at column 15. A wrong array is refused before its
  // bracket is taken, so `["a"]` gives 13, the colon. A repeated field fails right after its
  // second name, a missing one at the closing brace.
  const Case cases[] = {
      {R"({"user_name": 5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
      {R"({"user_name":null})", "invalid type: null, expected a string at line 1 column 17"},
      {R"({"user_name":["a"]})", "invalid type: sequence, expected a string at line 1 column 13"},
      {R"({"classify_concurrency":256})", "invalid value: integer `256`, expected u8 at line 1 column 27"},
      {R"({"classify_concurrency":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 26"},
      {R"({"classify_concurrency":4.5})", "invalid type: floating point `4.5`, expected u8 at line 1 column 27"},
      {R"({"classify_concurrency":4.0})", "invalid type: floating point `4.0`, expected u8 at line 1 column 27"},
      {R"({"classify_concurrency":"4"})", "invalid type: string \"4\", expected u8 at line 1 column 27"},
      {R"({"onboarded":1})", "invalid type: integer `1`, expected a boolean at line 1 column 14"},
      {R"({"user_name":"a","user_name":"a"})", "duplicate field `user_name` at line 1 column 28"},
      {R"({"sources":[{"kind":"folder"}]})", "missing field `id` at line 1 column 29"},
      {R"({"fingerprints":[{}]})", "missing field `name` at line 1 column 19"},
      {R"({"sources":[[]]})", "invalid length 0, expected struct SourceCfg with 11 elements at line 1 column 14"},
      {R"({"classify_provider":"x"})",
       "invalid type: string \"x\", expected struct ProviderCfg at line 1 column 24"},
      {"5", "invalid type: integer `5`, expected struct AppConfig at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {R"({"user_name": "a")", "EOF while parsing an object at line 1 column 17"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"a":tru})", "expected ident at line 1 column 9"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {"{\n  \"user_name\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 16"},
      {R"({"chat_topics":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 21"},
      {R"({"user_name":"a\"b"})" "x", "trailing characters at line 1 column 21"},
      {R"({"user_name":7,)", "invalid type: integer `7`, expected a string at line 1 column 14"},
      // Text that is not UTF-8 inside a string (a key included) is refused: the
      // writer could not give it back unchanged.
      {"{\"user_name\":\"a\xff\"}", "invalid unicode code point at line 1 column 16"},
      {"{\"user_\xc3\x28name\":\"a\"}", "invalid unicode code point at line 1 column 8"},
      {"{\"user_name\":\"\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 15"},
      {"{\"user_name\":\"\xe4\xb8\"}", "invalid unicode code point at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto r = AppConfig::deserialize(std::string_view(c.input));
    // The cast picks the text reader; a json argument picks the form without positions.
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

TEST(RecordValue, ErrorMessagesCarryNoPosition) {
  testing_support::TempHome home;
  json long_array = json::array();
  for (int i = 0; i < 28; ++i) long_array.push_back(nullptr);
  long_array[0] = 1;
  // json::parse keeps the kind of a number, so 4.0 stays a float and is refused for a u8 here too.
  // 4294967296 is 2^32, one more than a u32 holds.
  const std::pair<json, const char*> cases[] = {
      {json::parse(R"({"sources":[[]]})"), "invalid length 0, expected struct SourceCfg with 11 elements"},
      {json::parse(R"({"user_name":null})"), "invalid type: null, expected a string"},
      {json::parse(R"({"classify_concurrency":4.0})"), "invalid type: floating point `4.0`, expected u8"},
      {json::parse(R"({"classify_concurrency":-1})"), "invalid value: integer `-1`, expected u8"},
      {json::parse(R"({"sources":[{"id":"x"}]})"), "missing field `kind`"},
      {json::parse(R"("x")"), "invalid type: string \"x\", expected struct AppConfig"},
      {json::parse(R"({"schema_version":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& [v, msg] : cases) {
    auto r = AppConfig::deserialize(v);
    ASSERT_FALSE(r.has_value()) << v.dump();
    EXPECT_EQ(r.error(), msg) << v.dump();
  }
}

TEST(RecordText, LongerArrayFailsAsTrailingCharactersButValueFormAsLength) {
  testing_support::TempHome home;
  // An array can stand for a record, one element per field in order. The defaults supply 27
  // fitting values, so the added 1 is the 28th.
  json full = AppConfig::defaults().to_json();
  json arr = json::array();
  for (auto& [k, v] : full.items()) arr.push_back(v);
  arr.push_back(1);
  auto t = AppConfig::deserialize(std::string_view(arr.dump()));
  ASSERT_FALSE(t.has_value());
  // The text reader has filled the fields by the time it meets another comma, while a parsed array
  // knows its length beforehand. The column depends on how long the defaults print, so the number
  // is left out of the check.
  EXPECT_NE(t.error().find("trailing characters at line 1 column"), std::string::npos) << t.error();
  auto v = AppConfig::deserialize(arr);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error(), "invalid length 28, expected fewer elements in array");
}

TEST(RecordDescribe, FloatsAndStrings) {
  // Whole numbers keep a `.0` and zero keeps its sign. 1e15 still prints as plain digits and 1e16
  // takes an exponent; on the small side 0.0001 is plain and 1e-6 is not.
  const std::pair<double, const char*> floats[] = {
      {4.5, "4.5"}, {4.0, "4.0"}, {1e20, "1e20"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"}, {1e-6, "1e-6"}, {-0.0, "-0.0"}, {1.2345678901234568e20, "1.2345678901234568e20"},
      {-2.5, "-2.5"}, {0.1, "0.1"},
  };
  for (auto [v, s] : floats) EXPECT_EQ(rec::describe_float(v), s) << s;
  EXPECT_EQ(rec::debug_quote("a\"b\\c\nd\t中"), "\"a\\\"b\\\\c\\nd\\t中\"");
  EXPECT_EQ(rec::debug_quote(std::string("\x01", 1)), "\"\\u{1}\"");
}

TEST(RecordText, Utf8StringsReadBackUnchanged) {
  // The value mixes characters of one to four bytes and the key is not ASCII either; compact must
  // return the same bytes, not escapes.
  const std::string text = "{\"名\":\"a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\"}";
  auto v = rec::from_text<json>(text);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(jsonx::compact(*v), text);
}

TEST(RecordText, FreeJsonKeepsOrderAndNumberKinds) {
  auto v = rec::from_text<json>(R"( {"b":1,"a":[-2,3.5,"x",null,true],"b":4} )");
  ASSERT_TRUE(v.has_value()) << v.error();
  // Free JSON accepts a repeated key where a record refuses a repeated field: `b` keeps its first
  // place and takes its last value, 4.
  EXPECT_EQ(v->dump(), R"({"b":4,"a":[-2,3.5,"x",null,true]})");
  EXPECT_TRUE((*v)["a"][0].is_number_integer());
  auto bad = rec::from_text<json>("[1,2");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "EOF while parsing a list at line 1 column 4");
  // The raw string hands the escapes over undecoded. The last two are a surrogate pair and must
  // join into one character.
  auto esc = rec::from_text<json>(R"(["\u4e2d\ud83d\ude00"])");
  ASSERT_TRUE(esc.has_value());
  EXPECT_EQ((*esc)[0].get<std::string>(), "中😀");
}

}  // namespace
