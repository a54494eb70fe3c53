// The fast reader of JSON text against the strict one: wherever the fast one
// answers, the strict one answers the very same value (number kinds, key
// order, repeated keys); wherever it refuses, run_text answers exactly what
// the strict one does, error texts and positions included.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/settings.hpp"
#include "intake/processed.hpp"
#include "lib/json.hpp"
#include "lib/record_text.hpp"
#include "support/temp_home.hpp"
#include "todos/todos.hpp"

namespace {

template <class T>
struct Reads {
  std::optional<T> fast;  // absent: refused
  Result<T> strict;
  Result<T> chosen;  // run_text's answer
};

template <class T>
Reads<T> read_both(std::string_view text) {
  std::optional<T> fast, strict;
  const bool answered = rec::run_text_fast(text, [&](rec::In& in) { fast.emplace(rec::read<T>(in)); });
  auto st = rec::run_text_strict(text, [&](rec::In& in) { strict.emplace(rec::read<T>(in)); });
  Reads<T> r{answered ? std::move(fast) : std::nullopt, Err(""), rec::from_text<T>(text)};
  if (st) r.strict = std::move(*strict);
  else r.strict = Err(st.error());
  return r;
}

// Equal values of equal kinds: unsigned and signed integers and floats
// apart, -0.0 apart from 0.0, keys in the same order.
bool same_value(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        if (x.key() != y.key() || !same_value(*x, *y)) return false;
      return true;
    }
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!same_value(a[i], b[i])) return false;
      return true;
    }
    case json::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default: return a == b;
  }
}

std::string nested(int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); }

// The answers agree: the chosen one is the strict one, and a fast answer is
// the strict answer.
template <class T, class Same>
void expect_agree(std::string_view text, const Reads<T>& r, Same same) {
  SCOPED_TRACE(std::string(text.substr(0, 200)));
  ASSERT_EQ(r.chosen.has_value(), r.strict.has_value()) << (r.strict ? "" : r.strict.error());
  if (!r.strict) {
    EXPECT_FALSE(r.fast.has_value()) << "the fast reader answered where the strict one failed";
    EXPECT_EQ(r.chosen.error(), r.strict.error());
    return;
  }
  EXPECT_TRUE(same(*r.chosen, *r.strict));
  if (r.fast) {
    EXPECT_TRUE(same(*r.fast, *r.strict));
  }
}

struct Case {
  std::string text;
  bool fast;  // the fast reader answers it
};

TEST(FastRead, FreeValuesAsTheStrictReaderReadsThem) {
  const Case cases[] = {
      {R"({"a":1,"b":[true,false,null],"c":"x","d":{}})", true},
      {R"([-1, 0, 18446744073709551615, -9223372036854775808, 1.5, 1e20, 4.9e-324, 1e-400, -1e-400, 2.0])", true},
      {R"(["\u00e9\ud83d\ude00\u0000\/\b\f\n\r\t", "中文"])", true},
      // Dates and identifiers hold "-0" inside strings.
      {R"({"ts":"2024-05-01","id":"6F1E-0A1B","x":"a -0"})", true},
      {R"({"b":1,"a":2,"b":3})", true},  // the later value, at the first place
      {R"([-0.0, -0e1, 0e0, 1E+2])", true},
      {" \t\r\n\"text\" \n", true},
      {nested(128), true},
      // Spelled so that the two would read another kind: the strict reader reads them.
      {"-0", false},
      {"[1,-0]", false},
      {"{\"a\": \n -0}", false},
      {"18446744073709551616", false},
      {"-9223372036854775809", false},
      // Refused by both.
      {"[1,]", false},
      {R"({"a" 1})", false},
      {"1e400", false},
      {R"("\ud800")", false},
      {"\xEF\xBB\xBF{}", false},
      {nested(129), false},
      {"\"a\x01\"", false},
      {"{\"a\":1} x", false},
      {"\"\xff\"", false},
      {"\"\xed\xa0\x80\"", false},
      {"tru", false},
      {"", false},
      {"01", false},
  };
  for (const auto& c : cases) {
    auto r = read_both<json>(c.text);
    expect_agree(c.text, r, same_value);
    EXPECT_EQ(r.fast.has_value(), c.fast) << c.text.substr(0, 80);
  }
}

TEST(FastRead, RecordsAsTheStrictReaderReadsThem) {
  using Map = intake::ProcessedMap;
  const Case records[] = {
      {R"({"a":{"action":"accept","category":null,"ts":"2024-01-02","note_ref":{"x":[1,{"y":-0.5}]}},)"
       R"("b":{"ts":"t","action":"delete_trash","vault_file":"V/b.md","obsidian_uri":"obsidian://x"}})",
       true},
      {R"({"a":["accept",null,"t"]})", true},  // a record in array form
      {R"({"a":{"action":"x","ts":"t"},"a":{"action":"y","ts":"u"}})", true},  // a repeated map key: the later
      {R"({"a":{"action":"x","action":"y","ts":"t"}})", false},
      {R"({"a":{"action":"x"}})", false},
      {R"({"a":{"action":1,"ts":"t"}})", false},
      {R"({"a":["accept",null,"t",null,null,1]})", false},
      {R"({"a":["accept"]})", false},
      {R"([])", false},
  };
  for (const auto& c : records) {
    auto r = read_both<Map>(c.text);
    expect_agree(c.text, r, [](const Map& a, const Map& b) { return a == b; });
    EXPECT_EQ(r.fast.has_value(), c.fast) << c.text;
  }

  testing_support::TempHome home;
  auto same_config = [](const config::AppConfig& a, const config::AppConfig& b) {
    return same_value(a.to_json(), b.to_json());
  };
  const Case configs[] = {
      {jsonx::compact(config::AppConfig::defaults().to_json()), true},
      {jsonx::pretty(config::AppConfig::defaults().to_json()), true},
      {R"({"classify_concurrency":255,"user_name":"x","chat_topics":["a"]})", true},
      {R"({"classify_concurrency":256})", false},
      {R"({"classify_concurrency":-1})", false},
      {R"({"classify_concurrency":4.0})", false},
      {R"({"classify_concurrency":null})", false},
      {R"({"user_name":"a","user_name":"a"})", false},
      {R"({"sources":[{"kind":"folder"}]})", false},
  };
  for (const auto& c : configs) {
    auto r = read_both<config::AppConfig>(c.text);
    expect_agree(c.text, r, same_config);
    EXPECT_EQ(r.fast.has_value(), c.fast) << c.text;
  }

  auto todos = read_both<std::vector<todos::TodoItem>>(R"([{"uuid":"u","caption":"c","added_at":null}])");
  ASSERT_TRUE(todos.fast.has_value());
  ASSERT_EQ(todos.fast->size(), 1u);
  EXPECT_EQ(todos.fast->front().to_json(), todos.strict->front().to_json());
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every state fixture reads alike; the files the writer made (the golden
// ones) through the fast reader.
TEST(FastRead, StateFixturesReadAlike) {
  const std::string dir = std::string(VESK_SOURCE_DIR) + "/tests/fixtures/state";
  size_t golden = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string text = slurp(e.path().string());
    auto r = read_both<json>(text);
    expect_agree(e.path().filename().string(), r, same_value);
    if (e.path().extension() == ".golden") {
      ++golden;
      EXPECT_TRUE(r.fast.has_value()) << e.path();
    }
  }
  EXPECT_GE(golden, 4u);
}

}  // namespace
