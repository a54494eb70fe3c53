#include <gtest/gtest.h>

#include "providers/providers.hpp"
#include "providers/test_env.hpp"
#include "support/temp_home.hpp"

using test_env::ScopedEnv;

TEST(MissingKeys, Signals) {
  struct Case {
    const char* name;
    config::ProviderCfg research;
    std::string anthropic_setting;
    std::string dotenv;                  // written to {digest_root}/.env when not empty
    std::string bocha, tavily;           // settings
    std::optional<std::string> tavily_env;
    std::optional<std::string> want_research, want_search;
  } cases[] = {
      {"official without key", {}, "", "", "", "", std::nullopt,
       "NEED_RESEARCH_KEY:Anthropic:研究引擎是 Anthropic,还没填 Anthropic API key", std::nullopt},
      {"official key only in .env", test_env::provider("anthropic", "", "", ""), "", "ANTHROPIC_API_KEY=dot\n", "", "",
       std::nullopt, std::nullopt, std::nullopt},
      {"openai without key and without search keys", test_env::provider("openai_compat", "https://x.example", "", "m"),
       "", "", "", "", std::nullopt,
       "NEED_RESEARCH_KEY:自定义引擎:研究引擎是 自定义引擎,还没填它的 API key(分类用的 key 不通用)",
       "NEED_SEARCH_KEY:深度研究要联网搜索,还没配搜索 key(博查或 Tavily 任填一个)"},
      {"openai with key, blank search keys", test_env::provider("openai_compat", "https://api.openai.com/v1", "sk", "m"),
       "sk-ant", "", " ", " ", std::string("  "), std::nullopt,
       "NEED_SEARCH_KEY:深度研究要联网搜索,还没配搜索 key(博查或 Tavily 任填一个)"},
      {"openai with key, tavily only in environment",
       test_env::provider("openai_compat", "https://dashscope.aliyuncs.com", "sk", "m"), "", "", "", "",
       std::string("tv"), std::nullopt, std::nullopt},
      {"blank key counts as missing; anthropic key not borrowed",
       test_env::provider("anthropic_compat", "https://api.DeepSeek.com/anthropic", " \u3000", ""), "sk-ant", "", "", "",
       std::nullopt, "NEED_RESEARCH_KEY:DeepSeek:研究引擎是 DeepSeek,还没填它的 API key(分类用的 key 不通用)",
       std::nullopt},
      {"gemini without key", test_env::provider("gemini", "", "", ""), "", "", "", "", std::nullopt,
       "NEED_RESEARCH_KEY:Gemini:研究引擎是 Gemini,还没填它的 API key(分类用的 key 不通用)", std::nullopt},
      {"gemini searches itself", test_env::provider("gemini", "", "g", ""), "", "", "", "", std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    testing_support::TempHome home;
    ScopedEnv a("ANTHROPIC_API_KEY", std::nullopt);
    ScopedEnv b("BOCHA_API_KEY", std::nullopt);
    ScopedEnv t("TAVILY_API_KEY", c.tavily_env);
    test_env::edit_config([&](config::AppConfig& cfg) {
      cfg.research_provider = c.research;
      cfg.anthropic_api_key = c.anthropic_setting;
      cfg.bocha_api_key = c.bocha;
      cfg.tavily_api_key = c.tavily;
      cfg.digest_root = home.path() + "/digest";
    });
    if (!c.dotenv.empty()) home.write("digest/.env", c.dotenv);
    EXPECT_EQ(providers::missing_research_key(), c.want_research) << c.name;
    EXPECT_EQ(providers::missing_search_key(), c.want_search) << c.name;
  }
}
