/*
 * Checks how a research request is routed: the stored engine settings, the model hint and the
 * search keys decide which backend gets the call, or which error stops it. The tests with an Env
 * set up fake servers and keys, call providers::research_dispatch, then look at the result and at
 * what the servers recorded. Replies must be queued before the call, because the dispatch uses
 * them while it runs.
 */
#include <gtest/gtest.h>

#include "providers/research.hpp"
#include "research/research_env.hpp"

using namespace research_env;

// Missing keys stop the run before any request, research key first.
TEST(ResearchDispatch, KeySignalsBeforeAnyRequest) {
  struct Case {
    const char* name;
    config::ProviderCfg engine;
    std::string bocha;
    std::string want;
  };
  // A key made only of spaces counts as missing, as the first two rows show. Row one lacks both
  // keys and still reports only the research key, which fixes the order of the checks. The
  // signal's prefix and engine name are part of the compared text.
  const Case cases[] = {
      {"compatible engine without any key", test_env::provider("openai_compat", "http://x", " ", "m"), "",
       "NEED_RESEARCH_KEY:自定义引擎:研究引擎是 自定义引擎,还没填它的 API key(分类用的 key 不通用)"},
      {"compatible engine without search key", test_env::provider("openai_compat", "http://x", "k", "m"), " ",
       "NEED_SEARCH_KEY:深度研究要联网搜索,还没配搜索 key(博查或 Tavily 任填一个)"},
      {"DeepSeek without key", test_env::provider("anthropic_compat", "https://api.deepseek.com/anthropic", "", ""),
       "", "NEED_RESEARCH_KEY:DeepSeek:研究引擎是 DeepSeek,还没填它的 API key(分类用的 key 不通用)"},
      {"official without key", test_env::provider("", "", "", ""), "",
       "NEED_RESEARCH_KEY:Anthropic:研究引擎是 Anthropic,还没填 Anthropic API key"},
  };
  for (const auto& c : cases) {
    Env env;
    env.research_engine(c.engine);
    env.search_keys(c.bocha, "");
    auto r = providers::research_dispatch("U", test_env::fixture("tiny.png"), "haiku", std::nullopt);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    EXPECT_EQ(env.total_requests(), 0u) << c.name;
  }
}

TEST(ResearchDispatch, RoutesByKind) {
  struct Case {
    const char* name;
    std::string kind;
    std::string model;
    // Only matters on the official route: exactly "haiku" picks the Haiku model, while "Haiku" and
    // an empty hint both give Sonnet.
    std::string hint;
    std::string want_path;
    std::string want_model;  // in the request body (empty: in the path)
  };
  const Case cases[] = {
      {"compatible Messages, blank model", "anthropic_compat", "  ", "haiku", "/compat/v1/messages", "deepseek-flash"},
      {"compatible Messages, model trimmed", "anthropic_compat", " m-9 ", "haiku", "/compat/v1/messages", "m-9"},
      {"gemini, empty model", "gemini", "", "haiku", "/v1beta/models/gemini-3.6-flash:generateContent", ""},
      {"official, hint Haiku", "anthropic", "", "Haiku", "/v1/messages", "claude-sonnet-4-6"},
      {"official, empty hint", "", "", "", "/v1/messages", "claude-sonnet-4-6"},
      {"official, haiku", "", "", "haiku", "/v1/messages", "claude-haiku-4-5-20251001"},
      {"unknown kind runs the official route", "Gemini", "", "haiku", "/v1/messages", "claude-haiku-4-5-20251001"},
  };
  for (const auto& c : cases) {
    Env env;
    // Set for every row, so the compatible row also proves that its own key is sent in place of
    // this one.
    ScopedEnv key("ANTHROPIC_API_KEY", "sk-official");
    const bool gemini = c.kind == "gemini";
    fake::FakeServer& server = gemini ? env.gemini : env.anth;
    server.push(fake::Reply::json(gemini ? R"({"candidates":[{"content":{"parts":[{"text":"## 是什么"}]}}]})"
                                         : messages_reply(json::array({text_block("## 是什么")}))));
    // Every row gets the same address and key. The official and gemini rows must ignore that
    // address: their paths carry no "/compat", and gemini is expected on its own server.
    env.research_engine(test_env::provider(c.kind, env.anth.url() + "/compat", "own-key", c.model));
    auto r = providers::research_dispatch("U", test_env::fixture("tiny.png"), c.hint, std::nullopt);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    // Must stop the test on failure, since the next line takes the first recorded request.
    ASSERT_EQ(env.total_requests(), 1u) << c.name;
    const auto req = server.requests()[0];
    EXPECT_EQ(req.path, c.want_path) << c.name;
    if (!c.want_model.empty()) {
      EXPECT_EQ(json::parse(req.body)["model"], c.want_model) << c.name;
      EXPECT_EQ(r->model, c.want_model) << c.name;
    }
    if (c.kind == "anthropic_compat") {
      EXPECT_EQ(req.header("x-api-key"), "own-key");
    } else if (!gemini) {
      EXPECT_EQ(req.header("x-api-key"), "sk-official") << c.name;
    }
  }
}

// The orchestrated route's own errors come back unchanged.
TEST(ResearchDispatch, CompatibleChatEngineRunsOrchestrated) {
  Env env;
  env.research_engine(test_env::provider("openai_compat", env.chat.url(), "k", "m"));
  // With an engine key and one search key present, both key checks pass, so the error below comes
  // from the orchestrated route itself.
  ScopedEnv tv("TAVILY_API_KEY", "tv");
  auto r = providers::research_dispatch("U", test_env::fixture("tiny.png"), "haiku", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "分类缓存不可读");
  EXPECT_EQ(env.total_requests(), 0u);
}
