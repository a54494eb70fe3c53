#include <gtest/gtest.h>

#include <future>

#include "providers/fakes.hpp"
#include "providers/providers.hpp"
#include "providers/test_env.hpp"
#include "support/temp_home.hpp"

using test_env::ScopedEnv;

TEST(ValidateProvider, VerdictsAgainstFakeServices) {
  testing_support::TempHome home;
  fake::FakeServer anth, chat, gem;
  fakes::messages_service(anth);
  fakes::chat_service(chat);
  fakes::gemini_service(gem);
  ScopedEnv e1("VESKOS_ENDPOINT_ANTHROPIC", anth.url());
  ScopedEnv e2("VESKOS_ENDPOINT_GEMINI", gem.url());
  const std::string compat = anth.url() + "/deepseek/anthropic/";
  struct Case {
    const char* name;
    std::string kind, base, key, model;
    bool ok;
    std::string want;
  } cases[] = {
      {"gemini good, default model", "gemini", "", " good-key\n", "", true, "Gemini key 可用(gemini-3.6-flash)"},
      {"gemini bad key", "gemini", "", "bad", "", false, "API key not valid. Please pass a valid API key."},
      {"gemini wrong model", "gemini", "", "good-key", "gemini-9", false, "models/gemini-9 is not found"},
      {"anthropic good, trailing line break", "anthropic", "ignored", "good-key\n", "ignored", true, "Anthropic key 可用"},
      {"anthropic bad key", "anthropic", "", "bad", "", false, "invalid x-api-key"},
      {"anthropic error without message", "anthropic", "", "nomsg-key", "", false, "key 无效"},
      {"compat good, default model", "anthropic_compat", compat, "good-key", "  ", true, "DeepSeek key 可用"},
      {"compat bad key", "anthropic_compat", compat, "bad", "", false, "API authentication_error: invalid x-api-key"},
      {"compat wrong model", "anthropic_compat", compat, "good-key", "nope", false, "API not_found_error: model: nope"},
      {"openai good", "openai_compat", chat.url() + "/v1", "good-key", "qwen-vl-max", true, "qwen-vl-max 可用"},
      {"openai empty model", "openai_compat", chat.url(), "good-key", "", true, " 可用"},
      {"openai bad key", "openai_compat", chat.url(), "bad", "qwen-vl-max", false, "API error: Incorrect API key provided"},
      {"openai wrong model", "openai_compat", chat.url(), "good-key", "nope", false,
       "API error: The model `nope` does not exist"},
      {"unknown kind takes the chat route", "Gemini", chat.url(), "good-key", "qwen-vl-max", true, "qwen-vl-max 可用"},
  };
  for (const auto& c : cases) {
    auto r = providers::validate_provider(c.kind, c.base, c.key, c.model);
    EXPECT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? *r : r.error());
    EXPECT_EQ(r ? *r : r.error(), c.want) << c.name;
  }

  // What went over the wire for the good cases.
  auto g = gem.requests()[0];
  EXPECT_EQ(g.path, "/v1beta/models/gemini-3.6-flash:generateContent");
  EXPECT_EQ(g.header("x-goog-api-key"), "good-key");
  EXPECT_EQ(g.body, R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"maxOutputTokens":16}})");
  auto a = anth.requests()[0];
  EXPECT_EQ(a.path, "/v1/messages");
  EXPECT_EQ(a.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(a.body, R"({"model":"claude-haiku-4-5-20251001","max_tokens":1,"messages":[{"role":"user","content":"hi"}]})");
  auto cp = anth.requests()[3];
  EXPECT_EQ(cp.path, "/deepseek/anthropic/v1/messages");
  EXPECT_EQ(cp.body, R"({"model":"deepseek-flash","max_tokens":1,"messages":[{"role":"user","content":"hi"}]})");
  auto o = chat.requests()[0];
  EXPECT_EQ(o.path, "/v1/chat/completions");
  EXPECT_EQ(o.body, R"({"model":"qwen-vl-max","max_tokens":16,"messages":[{"role":"user","content":"hi"}]})");
  EXPECT_EQ(chat.requests()[1].body, R"({"model":"","max_tokens":16,"messages":[{"role":"user","content":"hi"}]})");
}

TEST(ValidateProvider, UnreachableHostGivesTransportText) {
  testing_support::TempHome home;
  const std::string closed = test_env::closed_url();
  ScopedEnv e1("VESKOS_ENDPOINT_ANTHROPIC", closed);
  ScopedEnv e2("VESKOS_ENDPOINT_GEMINI", closed);
  // The HTTP helper retries once after two seconds: run the kinds side by side.
  std::vector<std::future<Result<std::string>>> runs;
  for (const char* kind : {"gemini", "anthropic", "anthropic_compat", "openai_compat"})
    runs.push_back(std::async(std::launch::async, [kind, closed] {
      return providers::validate_provider(kind, closed, "good-key-12345678", "m");
    }));
  for (auto& f : runs) {
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("net: ", 0), 0u) << r.error();
    EXPECT_EQ(r.error().find("good-key"), std::string::npos);
  }
}
