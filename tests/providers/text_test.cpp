#include <gtest/gtest.h>

#include "providers/providers.hpp"
#include "lib/utext.hpp"
#include "providers/text.hpp"

namespace text = providers::text;

TEST(Text, UnicodeTrimAndCounting) {
  struct Case {
    std::string in, trimmed;
    size_t chars;
  } cases[] = {
      {" \t\n a b \r\n", "a b", 10},
      {"\u3000\u00a0键\u2003", "键", 4},
      {std::string("\x85x\x85"), std::string("\x85x\x85"), 3},  // stray bytes are no white space
      {"", "", 0},
      {"\u3000", "", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utext::trim(c.in), c.trimmed);
    EXPECT_EQ(text::char_count(c.in), c.chars);
  }
  EXPECT_EQ(text::first_chars("中文字", 2), "中文");
  EXPECT_EQ(text::last_chars("中文字", 2), "文字");
  EXPECT_EQ(text::first_chars("ab", 5), "ab");
}

TEST(Text, KeyMasking) {
  EXPECT_EQ(text::mask_key("sk-ant-api03-abcd"), "****abcd");
  EXPECT_EQ(text::mask_key("abc"), "****");
  EXPECT_EQ(text::scrub_key("bad key sk-ant-api03-abcd, again sk-ant-api03-abcd", " sk-ant-api03-abcd\n"),
            "bad key ****abcd, again ****abcd");
  // Too short to be a real key: ordinary words stay intact.
  EXPECT_EQ(text::scrub_key("bad key", "key"), "bad key");
}

TEST(Text, JsonPointers) {
  const json v = json::parse(R"({"a":{"b":[10,{"c":"x"}]},"n":null})");
  EXPECT_EQ(*text::str_at(v, "/a/b/1/c"), "x");
  EXPECT_EQ(text::str_at(v, "/a/b/0"), nullptr);
  EXPECT_NE(text::at(v, "/n"), nullptr);
  for (const char* p : {"/a/b/2", "/a/b/x", "/a/b/-1", "/z", "a", "/a/b/1/c/d"}) EXPECT_EQ(text::at(v, p), nullptr) << p;
}

TEST(StandIns, FoundBesideTheExecutable) {
  auto dir = providers::standin_tools_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, std::string(VESK_BUILD_DIR) + "/standins");
}
