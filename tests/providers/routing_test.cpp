#include <gtest/gtest.h>

#include "providers/fakes.hpp"
#include "providers/providers.hpp"
#include "providers/test_env.hpp"
#include "support/temp_home.hpp"

using providers::ClassifyRoute;
using test_env::ScopedEnv;

TEST(ProviderSettings, EffectiveProvider) {
  testing_support::TempHome home;
  test_env::edit_config([](config::AppConfig& c) {
    c.classify_provider = test_env::provider("", "https://x", "k", "gpt-5");
    c.research_provider = test_env::provider("gemini", "", "g", "gemini-3.6-flash");
  });
  EXPECT_EQ(jsonx::compact(providers::classify_provider().to_json()),
            R"({"kind":"anthropic","base_url":"","api_key":"","model":""})");
  EXPECT_EQ(providers::research_provider(), test_env::provider("gemini", "", "g", "gemini-3.6-flash"));
}

TEST(ProviderSettings, DisplayNames) {
  struct Case {
    std::string kind, base, want;
  } cases[] = {
      {"", "https://api.deepseek.com", "Anthropic"},
      {"anthropic", "", "Anthropic"},
      {"gemini", "https://dashscope", "Gemini"},
      {"anthropic_compat", "https://api.DeepSeek.com/anthropic", "DeepSeek"},
      {"openai_compat", "https://DashScope.aliyuncs.com/compatible-mode/v1", "千问"},
      {"openai_compat", "https://bailian.aliyun.example", "千问"},
      {"openai_compat", "https://api.openai.com/v1", "OpenAI"},
      {"openai_compat", "https://llm.example.org", "自定义引擎"},
      {"Anthropic", "", "自定义引擎"},
  };
  for (const auto& c : cases) EXPECT_EQ(providers::provider_display_name(c.kind, c.base), c.want) << c.kind << c.base;
}

TEST(ClassifyRouting, RouteByKind) {
  EXPECT_EQ(providers::classify_route("anthropic_compat"), ClassifyRoute::AnthropicCompat);
  EXPECT_EQ(providers::classify_route("openai_compat"), ClassifyRoute::OpenAICompat);
  for (const char* k : {"", "anthropic", "gemini", "OpenAI_compat", "other"})
    EXPECT_EQ(providers::classify_route(k), ClassifyRoute::Official) << k;
  EXPECT_EQ(providers::compat_classify_model(" \t"), "deepseek-flash");
  EXPECT_EQ(providers::compat_classify_model(" glm-4v "), "glm-4v");
}

TEST(ClassifyRouting, OpenAIBodyKeyOrder) {
  EXPECT_EQ(jsonx::compact(providers::openai_classify_body("", "SYS+ADD", providers::data_url("image/png", "QUJD"))),
            R"({"model":"","max_tokens":200,"messages":[{"role":"system","content":"SYS+ADD"},{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,QUJD"}},{"type":"text","text":"分类这张图"}]}]})");
}

// Each kind reaches its own service with its own prompt; the dummy parser
// tags the answer with the route that produced it.
TEST(ClassifyRouting, DispatchReachesEachService) {
  testing_support::TempHome home;
  fake::FakeServer anth, chat;
  fakes::messages_service(anth);
  fakes::chat_service(chat);
  ScopedEnv ep("VESKOS_ENDPOINT_ANTHROPIC", anth.url());
  ScopedEnv key("ANTHROPIC_API_KEY", "good-key");
  auto text_for = [](std::string system) {
    return anthropic::ClassifyText{system, [system](const std::string& uuid, const std::string& answer) -> Result<json> {
                                     json j = json::object();
                                     j["uuid"] = uuid;
                                     j["category"] = system + ":" + answer;
                                     return j;
                                   }};
  };
  const auto msgs = text_for("MSG"), oai = text_for("OAI");
  const std::string img = test_env::fixture("tiny.webp");
  struct Case {
    const char* name;
    config::ProviderCfg p;
    std::string want;
  } cases[] = {
      {"empty kind: official, stored model ignored", test_env::provider("", chat.url(), "bad", "gpt-5"),
       R"({"uuid":"U","category":"MSG:Hi"})"},
      {"gemini: official", test_env::provider("gemini", "", "g", "gemini-3.6-flash"),
       R"({"uuid":"U","category":"MSG:Hi"})"},
      {"compat: blank model", test_env::provider("anthropic_compat", anth.url() + "/compat", "good-key", " "),
       R"({"uuid":"U","category":"MSG:Hi"})"},
      {"openai", test_env::provider("openai_compat", chat.url(), "good-key", "qwen-vl-max"),
       R"({"uuid":"U","category":"OAI:Hello"})"},
      {"openai bad key", test_env::provider("openai_compat", chat.url(), "bad", "qwen-vl-max"),
       R"({"uuid":"U","category":null,"error":"API error: Incorrect API key provided"})"},
  };
  for (const auto& c : cases) {
    test_env::edit_config([&](config::AppConfig& cfg) { cfg.classify_provider = c.p; });
    const size_t before = anth.request_count() + chat.request_count();
    EXPECT_EQ(jsonx::compact(providers::classify_dispatch_with("U", img, "haiku", msgs, oai)), c.want) << c.name;
    ASSERT_EQ(anth.request_count() + chat.request_count(), before + 1) << c.name;
  }
  auto a = anth.requests();
  EXPECT_EQ(json::parse(a[0].body)["model"], "claude-haiku-4-5-20251001");
  EXPECT_FALSE(json::parse(a[0].body).contains("thinking"));
  EXPECT_EQ(a[2].path, "/compat/v1/messages");
  EXPECT_EQ(json::parse(a[2].body)["model"], "deepseek-flash");
  EXPECT_EQ(json::parse(a[2].body)["thinking"]["type"], "disabled");
  auto o = json::parse(chat.requests()[0].body);
  EXPECT_EQ(o["messages"][0]["content"], "OAI");
  EXPECT_EQ(o["messages"][1]["content"][0]["image_url"]["url"].get<std::string>().rfind("data:image/webp;base64,UklGR", 0),
            0u);

  // An unreadable image fails before any request.
  const size_t before = anth.request_count() + chat.request_count();
  EXPECT_EQ(jsonx::compact(providers::classify_dispatch_with("U", "/nonexistent.png", "haiku", msgs, oai)),
            R"j({"uuid":"U","category":null,"error":"read image: No such file or directory (os error 2)"})j");
  EXPECT_EQ(anth.request_count() + chat.request_count(), before);
}
