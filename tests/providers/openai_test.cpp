#include <gtest/gtest.h>

#include "providers/providers.hpp"
#include "providers/test_env.hpp"
#include "support/fake_server.hpp"
#include "support/temp_home.hpp"
#include "support/wire.hpp"

TEST(OpenAIBody, TokenFieldsByModelFamily) {
  struct Case {
    std::string model, in, out;
  } cases[] = {
      {"gpt-5-mini", R"({"model":"x","max_tokens":200,"messages":[]})",
       R"({"model":"x","messages":[],"max_completion_tokens":800,"reasoning_effort":"none"})"},
      {"gpt-5-mini", R"({"model":"x","max_tokens":2048,"messages":[]})",
       R"({"model":"x","messages":[],"max_completion_tokens":2048,"reasoning_effort":"none"})"},
      {"o4-mini", R"({"model":"x","messages":[],"max_tokens":100})",
       R"({"model":"x","messages":[],"max_completion_tokens":800,"reasoning_effort":"none"})"},
      {"o3", R"({"model":"x","reasoning_effort":"high","max_tokens":900,"messages":[]})",
       R"({"model":"x","reasoning_effort":"none","messages":[],"max_completion_tokens":900})"},
      {"gpt-5-nano", R"({"model":"x","max_tokens":200,"messages":[],"stream":false})",
       R"({"model":"x","stream":false,"messages":[],"max_completion_tokens":800,"reasoning_effort":"none"})"},
      {"gpt-5", R"({"model":"x","max_tokens":-5})",
       R"({"model":"x","max_completion_tokens":800,"reasoning_effort":"none"})"},
      {"GPT-5", R"({"model":"x","max_tokens":200})", R"({"model":"x","max_tokens":200})"},
      {"models/gemini-3-flash", R"({"model":"x","max_tokens":200,"messages":[]})",
       R"({"model":"x","max_tokens":4000,"messages":[],"reasoning_effort":"low"})"},
      {"models/gemini-3-flash", R"({"model":"x","max_tokens":8000})",
       R"({"model":"x","max_tokens":4000,"reasoning_effort":"low"})"},
      {"deepseek-chat", R"({"model":"x","max_tokens":200})", R"({"model":"x","max_tokens":8192})"},
      {"deepseek-chat", R"({"model":"x","max_tokens":10000})", R"({"model":"x","max_tokens":10000})"},
      {"deepseek-chat", R"({"model":"x"})", R"({"model":"x","max_tokens":8192})"},
      {"DeepSeek-chat", R"({"model":"x","max_tokens":200})", R"({"model":"x","max_tokens":200})"},
      {"qwen-vl-max", R"({"model":"x","max_tokens":16})", R"({"model":"x","max_tokens":16})"},
      {"gpt-5", R"([1])", R"([1])"},
  };
  for (const auto& c : cases) {
    json body = json::parse(c.in);
    providers::adapt_body_for_model(body, c.model);
    EXPECT_EQ(jsonx::compact(body), c.out) << c.model << " " << c.in;
  }
}

TEST(OpenAIChat, RequestOnTheWire) {
  testing_support::TempHome home;
  fake::FakeServer s;
  s.push(fake::Reply::json(wire::completion("你好", "stop", wire::chat_usage(12, 34), "gpt-5-mini").dump()));
  json body = json::parse(R"({"model":"gpt-5-mini","max_tokens":200,"messages":[{"role":"user","content":"hi"}]})");
  auto r = providers::openai_chat(test_env::provider("openai_compat", s.url() + "/v1//", " sk-k \n", "gpt-5-mini"),
                                  body, 5);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "你好");
  EXPECT_EQ(r->prompt_tokens, 12u);
  EXPECT_EQ(r->completion_tokens, 34u);
  auto req = s.requests()[0];
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(req.header("authorization"), "Bearer sk-k");
  EXPECT_EQ(req.body,
            R"({"model":"gpt-5-mini","messages":[{"role":"user","content":"hi"}],"max_completion_tokens":800,"reasoning_effort":"none"})");
}

TEST(OpenAIChat, RepliesJudged) {
  const std::string long_value(300, 'z');
  struct Case {
    const char* name;
    std::string model;
    std::string reply;
    std::optional<std::string> error;  // absent: success
    std::string text;
    uint64_t in = 0, out = 0;
  } cases[] = {
      {"error object", "m", R"({"error":{"message":"Incorrect API key sk-live-secret-9876"}})",
       "API error: Incorrect API key ****9876"},
      {"error text", "m", R"({"error":"quota exceeded","choices":[]})", "API error: quota exceeded"},
      {"error without message", "m", R"({"error":{"code":1}})", "API error: unknown"},
      {"no choices, message", "m", R"({"message":"Unauthorized"})", "API 返回里没有 choices:Unauthorized"},
      {"no choices, quoted", "m", R"({"data":")" + long_value + "\"}",
       "API 返回里没有 choices:" + (R"({"data":")" + long_value).substr(0, 200)},
      {"answer with counts", "m",
       wire::completion(" ok ", "stop", {{"prompt_tokens", 5}, {"completion_tokens", -1}}).dump(),
       std::nullopt, " ok ", 5, 0},
      {"blank answer, stop", "m", wire::completion("  ", "stop", nullptr, "m").dump(),
       std::nullopt, "  "},
      {"empty choices list", "m", R"({"choices":[]})", std::nullopt, ""},
      {"thinking used the budget", "gpt-5-mini",
       wire::completion_of({{"role", "assistant"}, {"content", ""}, {"reasoning_content", "想一想"}}, "length", nullptr,
                           "gpt-5-mini")
           .dump(),
       "gpt-5-mini 的输出额度(800 token)被思考用完,正文为空(finish_reason=length,思考 3 字)"},
      {"only thinking", "deepseek-r1",
       wire::completion_of({{"role", "assistant"}, {"content", nullptr}, {"reasoning_content", "abcd"}}, "stop",
                           nullptr, "deepseek-r1")
           .dump(),
       "deepseek-r1 只返回了思考过程,没有正文(finish_reason=stop,思考 4 字)"},
  };
  testing_support::TempHome home;
  ASSERT_TRUE(fsx::create_dirs(home.data_dir()));
  fake::FakeServer s;
  for (const auto& c : cases) {
    s.push(fake::Reply::json(c.reply));
    json body = json::parse(R"({"model":"x","max_tokens":200,"messages":[]})");
    auto r = providers::openai_chat(test_env::provider("openai_compat", s.url(), "sk-live-secret-9876", c.model),
                                    body, 5);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->text, c.text) << c.name;
      EXPECT_EQ(r->prompt_tokens, c.in) << c.name;
      EXPECT_EQ(r->completion_tokens, c.out) << c.name;
    }
  }
  const std::string log = home.read(".veskshots/debug.log");
  EXPECT_NE(log.find("[openai_chat] m 正文为空:finish_reason=stop reasoning_chars=0 completion_tokens=0 max_tokens=200\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[openai_chat] gpt-5-mini 正文为空:finish_reason=length reasoning_chars=3 completion_tokens=0 "
                     "max_tokens=800\n"),
            std::string::npos);
  EXPECT_EQ(log.find("sk-live-secret"), std::string::npos);
}
