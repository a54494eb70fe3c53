/*
 * Checks how one image is classified through the Anthropic messages API: the request body, the
 * choice of model and the JSON record that comes back. The tests that send requests queue replies
 * on a local fake server, call the classifier with a small prompt and parser of their own, and
 * then inspect what the server recorded. Failures are expected as records with a null category and
 * an error text. The official route takes its address from VESKOS_ENDPOINT_ANTHROPIC, so that
 * override must be in place before the call.
 */
#include <gtest/gtest.h>

#include "anthropic/anthropic.hpp"
#include "classify/records.hpp"
#include "providers/test_env.hpp"
#include "support/fake_server.hpp"
#include "support/temp_home.hpp"
#include "support/wire.hpp"

using test_env::ScopedEnv;

namespace {

// Stands in for the classification prompt and output parser.
anthropic::ClassifyText dummy_text() {
  // An extraction failure gets the prefix "JSONDecodeError: " and ends up as the record's error.
  // On success uuid is set before category, because the tests compare the serialised text, key
  // order included.
  return {"SYSTEM-PROMPT", [](const std::string& uuid, const std::string& answer) -> Result<json> {
            auto v = anthropic::extract_json_object(answer);
            if (!v) return Err("JSONDecodeError: " + v.error());
            json out = json::object();
            out["uuid"] = uuid;
            out["category"] = (*v)["category"];
            return out;
          }};
}

std::string text_reply(const std::string& text) { return jsonx::compact(wire::text_message(text)); }

}  // namespace

TEST(ClassifyRequest, BodyKeysAndThinkingRule) {
  testing_support::TempHome home;
  // Clears any override from the surrounding environment, which would change the address that
  // counts as official.
  ScopedEnv ep("VESKOS_ENDPOINT_ANTHROPIC", std::nullopt);
  const json block = json{{"type", "image"}};
  // Left without its closing brace, so that each row can finish it with or without the thinking
  // key.
  const std::string head =
      R"({"model":"m","max_tokens":200,"system":"S","messages":[{"role":"user","content":[{"type":"image"},{"type":"text","text":"分类这张图"}]}])";
  // The base address is matched exactly: a mere trailing slash already makes it a different one,
  // and thinking is then disabled explicitly.
  struct Case {
    std::string base;
    bool thinking;
  } cases[] = {
      {"https://api.anthropic.com", false},
      {"https://api.anthropic.com/", true},
      {"https://api.deepseek.com/anthropic", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jsonx::compact(anthropic::classify_request_body("m", "S", block, c.base)),
              head + (c.thinking ? R"(,"thinking":{"type":"disabled"}})" : "}"))
        << c.base;
}

TEST(ClassifyRequest, ModelChoice) {
  EXPECT_EQ(anthropic::classify_model_for_choice("sonnet"), "claude-sonnet-4-6");
  // The match is exact, so an empty choice, a capital letter or a leading space falls back to the
  // haiku model.
  for (const char* other : {"haiku", "", "Sonnet", " sonnet"})
    EXPECT_EQ(anthropic::classify_model_for_choice(other), "claude-haiku-4-5-20251001") << other;
  EXPECT_EQ(jsonx::compact(classify::error_record("U1", "boom")), R"({"uuid":"U1","category":null,"error":"boom"})");
}

TEST(ClassifyAt, OutcomesAgainstFakeService) {
  testing_support::TempHome home;
  fake::FakeServer s;
  ScopedEnv ep("VESKOS_ENDPOINT_ANTHROPIC", std::nullopt);
  struct Case {
    const char* name;
    std::string image;
    std::optional<fake::Reply> reply;
    std::string want;
  } cases[] = {
      {"fenced json classifies", test_env::fixture("tiny.gif"),
       fake::Reply::json(text_reply("```json\n{\"category\":\"tool\"}\n```")), R"({"uuid":"U","category":"tool"})"},
      {"prose fails to parse", test_env::fixture("tiny.gif"), fake::Reply::json(text_reply("no braces here")),
       R"({"uuid":"U","category":null,"error":"JSONDecodeError: 模型未返回 JSON: expected ident at line 1 column 2 / 原文: no braces here"})"},
      {"service error", test_env::fixture("tiny.gif"),
       fake::Reply::json(R"({"type":"error","error":{"type":"invalid_request_error","message":"bad model"}})", 400),
       R"({"uuid":"U","category":null,"error":"API invalid_request_error: bad model"})"},
      {"unreadable image: no request", "/nonexistent/x.png", std::nullopt,
       R"j({"uuid":"U","category":null,"error":"read image: No such file or directory (os error 2)"})j"},
  };
  for (const auto& c : cases) {
    // All rows share one server, so requests are counted as a difference. The unreadable image
    // must add none, since reading it fails before anything is sent.
    const size_t before = s.request_count();
    if (c.reply) s.push(*c.reply);
    json r = anthropic::classify_at_with(s.url() + "/anthropic", "k", "deepseek-flash", "U", c.image, dummy_text());
    EXPECT_EQ(jsonx::compact(r), c.want) << c.name;
    EXPECT_EQ(s.request_count(), before + (c.reply ? 1 : 0)) << c.name;
  }
  // This is the first row's request. The path shows /v1/messages appended to the given base, and
  // the fake server's address is not the official one, so thinking is disabled.
  auto req = s.requests()[0];
  EXPECT_EQ(req.path, "/anthropic/v1/messages");
  auto body = json::parse(req.body);
  EXPECT_EQ(body["system"], "SYSTEM-PROMPT");
  EXPECT_EQ(body["messages"][0]["content"][0]["source"]["media_type"], "image/gif");
  EXPECT_EQ(body["thinking"]["type"], "disabled");
}

TEST(ClassifyOfficial, KeyAndModel) {
  testing_support::TempHome home;
  fake::FakeServer s;
  ScopedEnv ep("VESKOS_ENDPOINT_ANTHROPIC", s.url());
  {
    // The inner scope ends the unset key before a real value is put in place below.
    ScopedEnv key("ANTHROPIC_API_KEY", std::nullopt);
    test_env::edit_config([&](config::AppConfig& c) { c.digest_root = home.path(); });
    json r = anthropic::classify_official_with("U", test_env::fixture("tiny.gif"), "sonnet", dummy_text());
    EXPECT_EQ(jsonx::compact(r),
              R"j({"uuid":"U","category":null,"error":"ANTHROPIC_API_KEY 未配置(.env 或设置里填 API key)"})j");
    // A missing key is reported before any request, so requests()[0] further down belongs to the
    // second call.
    EXPECT_EQ(s.request_count(), 0u);
  }
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-official");
  s.push(fake::Reply::json(text_reply("{\"category\":\"book\"}")));
  json r = anthropic::classify_official_with("U", test_env::fixture("tiny.gif"), "sonnet", dummy_text());
  EXPECT_EQ(jsonx::compact(r), R"({"uuid":"U","category":"book"})");
  auto body = json::parse(s.requests()[0].body);
  EXPECT_EQ(body["model"], "claude-sonnet-4-6");
  EXPECT_FALSE(body.contains("thinking"));  // the official address, as overridden
  EXPECT_EQ(s.requests()[0].header("x-api-key"), "sk-official");
}
