#include <gtest/gtest.h>

#include "anthropic/anthropic.hpp"

TEST(ExtractJsonObject, FindsTheObject) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"```json\n{\"a\":1}\n```", R"({"a":1})"},
      {"```JSON\n{\"a\":1}\n```", R"({"a":1})"},  // brace rule rescues the upper-case fence
      {"```\n{\"a\":[1,2]}\n```\n", R"({"a":[1,2]})"},
      {"好的,结果是 {\"category\":\"tool\"} 以上。", R"({"category":"tool"})"},
      {"  [1, 2] ", "[1,2]"},
      {"\u3000{\"a\":\"b\"}\u3000", R"({"a":"b"})"},
  };
  for (const auto& c : cases) {
    auto r = anthropic::extract_json_object(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(jsonx::compact(*r), c.want);
  }
}

TEST(ExtractJsonObject, Failures) {
  auto trailing = anthropic::extract_json_object("{\"a\":1} and more");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error(), "模型未返回 JSON: trailing characters at line 1 column 9 / 原文: {\"a\":1} and more");

  // No braces: the quote holds the first 200 characters of the text as passed in.
  std::string prose = "  " + std::string(150, 'x');
  for (int i = 0; i < 100; ++i) prose += "文";
  auto none = anthropic::extract_json_object(prose);
  ASSERT_FALSE(none);
  const std::string label = " / 原文: ";
  auto quoted = none.error().substr(none.error().find(label) + label.size());
  std::string want = "  " + std::string(150, 'x');
  for (int i = 0; i < 48; ++i) want += "文";
  EXPECT_EQ(quoted, want);
  EXPECT_EQ(none.error().rfind("模型未返回 JSON: expected value at line 1 column 1", 0), 0u) << none.error();
}

TEST(Coercions, Nz) {
  struct Case {
    std::optional<json> in;
    std::optional<std::string> want;
  } cases[] = {
      {json(0), "0"},          {json(68), "68"},     {json(15.99), "15.99"}, {json(1.0), "1.0"},
      {json("  鲁迅 "), "鲁迅"}, {json(""), {}},       {json("  "), {}},       {json(true), {}},
      {json(nullptr), {}},     {json::array(), {}},  {std::nullopt, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(anthropic::nz(c.in), c.want) << (c.in ? c.in->dump() : "absent");
}

TEST(Coercions, LooseU32) {
  struct Case {
    std::optional<json> in;
    std::optional<uint32_t> want;
  } cases[] = {
      {json("12.9"), 12u},       {json(-3), 0u},          {json("1e10"), 4294967295u}, {json("abc"), {}},
      {json(nullptr), {}},       {json(12.9), 12u},       {json(" 1e3 "), 1000u},      {json("inf"), 4294967295u},
      {json("NaN"), 0u},         {json("-inf"), 0u},      {json("+7"), 7u},            {json("0x10"), {}},
      {json("12abc"), {}},       {json(true), {}},        {json(uint64_t{1} << 40), 4294967295u},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(anthropic::loose_u32(c.in), c.want) << (c.in ? c.in->dump() : "absent");
}

TEST(Yaml, QuotingAndLists) {
  EXPECT_EQ(anthropic::yaml_str("a\\b\"c"), "\"a\\\\b\\\"c\"");
  EXPECT_EQ(anthropic::yaml_str("line\nbreak"), "\"line\\nbreak\"");
  EXPECT_EQ(anthropic::yaml_list({"x", "y\"z"}), "\n  - \"x\"\n  - \"y\\\"z\"");
  EXPECT_EQ(anthropic::yaml_list({}), "");
}
