#include <gtest/gtest.h>

#include "providers/providers.hpp"
#include "providers/test_env.hpp"
#include "support/fake_server.hpp"
#include "support/temp_home.hpp"

using providers::SearchHit;
using test_env::ScopedEnv;

namespace {

struct SearchEnv {
  testing_support::TempHome home;
  fake::FakeServer bocha, tavily;
  ScopedEnv e1{"VESKOS_ENDPOINT_BOCHA", bocha.url()};
  ScopedEnv e2{"VESKOS_ENDPOINT_TAVILY", tavily.url()};
  ScopedEnv k1{"BOCHA_API_KEY", std::nullopt};
  ScopedEnv k2{"TAVILY_API_KEY", std::nullopt};
  void keys(const std::string& bocha_key, const std::string& tavily_key) {
    test_env::edit_config([&](config::AppConfig& c) {
      c.bocha_api_key = bocha_key;
      c.tavily_api_key = tavily_key;
    });
  }
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(SearchKey, SettingThenEnvironment) {
  ScopedEnv env("BOCHA_API_KEY", " env-key ");
  EXPECT_EQ(providers::search_key(" k ", "BOCHA_API_KEY"), "k");
  EXPECT_EQ(providers::search_key(" \u3000", "BOCHA_API_KEY"), "env-key");
  ScopedEnv bad("TAVILY_API_KEY", std::string("\xff"));
  EXPECT_EQ(providers::search_key("", "TAVILY_API_KEY"), "");
  EXPECT_EQ(providers::search_key("", "VESK_TEST_UNSET_VARIABLE"), "");
}

TEST(BochaSearch, HitsAndRequest) {
  SearchEnv env;
  env.keys(" bocha-key ", "");
  const std::string long_cn = repeat("中", 1000);
  env.bocha.push(fake::Reply::json(R"({"code":200,"data":{"webPages":{"value":[
      {"name":"T1","url":"https://a","summary":null,"snippet":"ignored"},
      {"name":"T2","url":"https://b","snippet":"S2"},
      {"name":"T3","url":"https://c","summary":")" + long_cn + R"("},
      7,
      {"name":5,"summary":"only"}]}}})"));
  auto r = providers::bocha_search("苹果 财报", 8);
  ASSERT_TRUE(r) << r.error();
  const std::vector<SearchHit> want = {{"T1", "https://a", ""},
                                       {"T2", "https://b", "S2"},
                                       {"T3", "https://c", repeat("中", 500)},
                                       {"", "", ""},
                                       {"", "", "only"}};
  EXPECT_EQ(*r, want);
  EXPECT_EQ((*r)[2].snippet.size(), 1500u);
  auto req = env.bocha.requests()[0];
  EXPECT_EQ(req.path, "/v1/web-search");
  EXPECT_EQ(req.header("authorization"), "Bearer bocha-key");
  EXPECT_EQ(req.body, R"({"query":"苹果 财报","summary":true,"count":8})");
}

TEST(TavilySearch, HitsAndRequest) {
  SearchEnv env;
  ScopedEnv k("TAVILY_API_KEY", "tv-env");
  env.tavily.push(fake::Reply::json(R"({"results":[{"title":"A","url":"https://a","content":"c"},{"url":7},"x"]})"));
  auto r = providers::tavily_search("apple earnings", 6);
  ASSERT_TRUE(r) << r.error();
  const std::vector<SearchHit> want = {{"A", "https://a", "c"}, {"", "", ""}, {"", "", ""}};
  EXPECT_EQ(*r, want);
  auto req = env.tavily.requests()[0];
  EXPECT_EQ(req.path, "/search");
  EXPECT_EQ(req.header("authorization"), "Bearer tv-env");
  EXPECT_EQ(req.body, R"({"query":"apple earnings","max_results":6})");
}

TEST(WebSearch, MissingKeysErrorRepliesAndTransport) {
  SearchEnv env;
  auto nb = providers::bocha_search("q", 6);
  auto nt = providers::tavily_search("q", 6);
  EXPECT_EQ(nb.error(), "博查 key 未配置");
  EXPECT_EQ(nt.error(), "Tavily key 未配置");
  EXPECT_EQ(env.bocha.request_count() + env.tavily.request_count(), 0u);

  env.keys("b", "t");
  // A service's error object is an empty result, not an error.
  env.bocha.push(fake::Reply::json(R"({"code":401,"msg":"Invalid API KEY"})", 401));
  env.tavily.push(fake::Reply::json(R"({"detail":{"error":"Unauthorized"}})", 401));
  EXPECT_TRUE(providers::bocha_search("q", 6)->empty());
  EXPECT_TRUE(providers::tavily_search("q", 6)->empty());

  env.bocha.push(fake::Reply::text("<html>oops</html>"));
  auto bad = providers::bocha_search("q", 6);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("parse response: ", 0), 0u) << bad.error();
}

TEST(RouteSearchSource, Rules) {
  struct Case {
    const char* name;
    std::string bocha, tavily, context;
    std::vector<std::string> terms;
    std::string want;
  } cases[] = {
      {"only tavily, even for 抖音", "", "t", "抖音 爆款", {}, "tavily"},
      {"only bocha", "b", "", "anything", {"Apple", "Google"}, "bocha"},
      {"word rule before ascii rule", "b", "t", "小红书 穿搭", {"OOTD"}, "bocha"},
      {"half ascii", "b", "t", "some topic", {"Nvidia", "英伟达"}, "tavily"},
      {"a third ascii", "b", "t", "some topic", {"Nvidia", "英伟达", "黄仁勋"}, "bocha"},
      {"empty term counts as ascii", "b", "t", "x", {""}, "tavily"},
      {"both keys, no terms", "b", "t", "x", {}, "bocha"},
      {"neither key, no terms", "", "", "x", {}, "bocha"},
      {"case-sensitive words", "b", "t", "B站 review", {"a", "b"}, "bocha"},
  };
  for (const auto& c : cases) {
    SearchEnv env;
    env.keys(c.bocha, c.tavily);
    EXPECT_EQ(providers::route_search_source(c.context, c.terms), c.want) << c.name;
  }
}

TEST(ValidateSearchKey, Verdicts) {
  SearchEnv env;
  env.keys("saved-key-is-not-used", "saved-key-is-not-used");
  struct Case {
    const char* name;
    std::string kind;
    std::string reply;
    bool ok;
    std::string want;
  } cases[] = {
      {"bocha ok", "bocha", R"({"code":200,"data":{"webPages":null}})", true, "博查 key 可用"},
      {"bocha msg", "bocha", R"({"code":401,"msg":"Invalid API KEY my-typed-key-1234"})", false,
       "Invalid API KEY ****1234"},
      {"bocha msg not text", "bocha", R"({"msg":{"x":1},"message":"later"})", false, "key 无效"},
      {"bocha message", "bocha", R"({"message":"Forbidden"})", false, "Forbidden"},
      {"bocha nothing", "bocha", R"({"data":{}})", false, "key 无效"},
      {"other kinds run the bocha test", "TAVILY", R"({"data":{"webPages":{}}})", true, "博查 key 可用"},
      {"tavily ok", "tavily", R"({"results":[]})", true, "Tavily key 可用"},
      {"tavily detail", "tavily", R"({"detail":{"error":"Unauthorized"}})", false, "Unauthorized"},
      {"tavily error", "tavily", R"({"error":"Bad key"})", false, "Bad key"},
      {"tavily nothing", "tavily", R"({"detail":"x"})", false, "key 无效"},
  };
  for (const auto& c : cases) {
    fake::FakeServer& s = c.kind == "tavily" ? env.tavily : env.bocha;
    const size_t n = s.request_count();
    s.push(fake::Reply::json(c.reply, c.ok ? 200 : 401));
    auto r = providers::validate_search_key(c.kind, " my-typed-key-1234 ");
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    EXPECT_EQ(r ? *r : r.error(), c.want) << c.name;
    ASSERT_EQ(s.request_count(), n + 1) << c.name;
    auto req = s.requests()[n];
    EXPECT_EQ(req.header("authorization"), "Bearer my-typed-key-1234") << c.name;
    EXPECT_EQ(req.body, c.kind == "tavily" ? R"({"query":"ping","max_results":1})" : R"({"query":"ping","count":1})")
        << c.name;
  }
}

TEST(ValidateSearchKey, UnreachableService) {
  testing_support::TempHome home;
  ScopedEnv e("VESKOS_ENDPOINT_TAVILY", test_env::closed_url());
  auto r = providers::validate_search_key("tavily", "k");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("net: ", 0), 0u) << r.error();
}

TEST(FormatHits, TwoLinesPerHit) {
  EXPECT_TRUE(providers::format_hits({}).empty());
  const std::vector<std::string> want = {"- [T](https://u)\n  snip", "- [](https://v)\n  "};
  EXPECT_EQ(providers::format_hits({{"T", "https://u", "snip"}, {"", "https://v", ""}}), want);
}
