#include <gtest/gtest.h>

#include "anthropic/anthropic.hpp"
#include "providers/test_env.hpp"
#include "support/fake_server.hpp"
#include "support/temp_home.hpp"

using test_env::ScopedEnv;

TEST(MessagesAddress, BaseForms) {
  const std::string o = "https://api.example.com";
  struct Case {
    std::string base, want;
  } cases[] = {
      {o, o + "/v1/messages"},
      {o + "/", o + "/v1/messages"},
      {o + "/v1", o + "/v1/messages"},
      {o + "/v1/", o + "/v1/messages"},
      {"  " + o + "/v1//\u3000", o + "/v1/messages"},
      {o + "/anthropic", o + "/anthropic/v1/messages"},
      {o + "/v1/v1", o + "/v1/v1/messages"},
  };
  for (const auto& c : cases) EXPECT_EQ(anthropic::messages_address(c.base), c.want) << c.base;
}

TEST(MessagesAt, SendsBodyAndHeadersUnchanged) {
  fake::FakeServer s;
  s.push(fake::Reply::json(R"({"content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":3}})"));
  json body = json::object();
  body["model"] = "m";
  body["max_tokens"] = 5;
  body["system"] = "sys";
  body["messages"] = json::array({json{{"role", "user"}, {"content", "hi"}}});
  auto r = anthropic::messages_at(" " + s.url() + "/v1/ ", "  sk-test-key-1234\n", body, 5);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(anthropic::content_text(*r), "ok");
  ASSERT_EQ(s.request_count(), 1u);
  auto req = s.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v1/messages");
  EXPECT_EQ(req.header("x-api-key"), "sk-test-key-1234");
  EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.body, R"({"model":"m","max_tokens":5,"system":"sys","messages":[{"role":"user","content":"hi"}]})");
}

TEST(MessagesAt, ErrorRepliesBecomeOneText) {
  struct Case {
    std::string reply, want;
  } cases[] = {
      {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "API overloaded_error: Overloaded"},
      {R"({"type":"error"})", "API api_error: unknown"},
      {R"({"type":"error","error":{"type":5,"message":null}})", "API api_error: unknown"},
      // A service echoing the key never shows it whole.
      {R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key sk-secret-abcd"}})",
       "API authentication_error: invalid x-api-key ****abcd"},
  };
  for (const auto& c : cases) {
    fake::FakeServer s;
    s.push(fake::Reply::json(c.reply, 401));
    auto r = anthropic::messages_at(s.url(), "sk-secret-abcd", json::object(), 5);
    ASSERT_FALSE(r) << c.reply;
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(MessagesAt, ErrorStatusesWithoutTheErrorObjectFail) {
  fake::FakeServer s;
  // An error answer in another shape holds no reply: reading it as one would
  // turn a refusal into an empty result.
  s.push(fake::Reply::json(R"({"error":{"message":"other api shape sk-secret-abcd"}})", 500));
  auto r = anthropic::messages_at(s.url(), "sk-secret-abcd", json::object(), 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), R"(HTTP 500: {"error":{"message":"other api shape ****abcd"}})");
  // A successful status passes whatever it holds.
  s.push(fake::Reply::json(R"({"id":"x"})", 200));
  auto ok = anthropic::messages_at(s.url(), "k", json::object(), 5);
  ASSERT_TRUE(ok);
  EXPECT_EQ(anthropic::content_text(*ok), "");

  s.push(fake::Reply::text("<html>bad gateway</html>", "text/html", 502));
  auto bad = anthropic::messages_at(s.url(), "k", json::object(), 5);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("parse response: ", 0), 0u) << bad.error();
}

TEST(ContentText, JoinsTextBlocksOnly) {
  struct Case {
    std::string reply, want;
  } cases[] = {
      {R"({"content":[{"type":"text","text":"a"},{"type":"server_tool_use","id":"x"},{"type":"text","text":"b"}]})", "a\nb"},
      {R"({"content":[{"type":"text","text":5},{"type":"TEXT","text":"no"},{"text":"no"}]})", ""},
      {R"({"content":"text"})", ""},
      {R"({})", ""},
      {R"([1,2])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(anthropic::content_text(json::parse(c.reply)), c.want) << c.reply;
}

TEST(Messages, OfficialRouteUsesLookedUpKeyAndEndpoint) {
  testing_support::TempHome home;
  fake::FakeServer s;
  ScopedEnv ep("VESKOS_ENDPOINT_ANTHROPIC", s.url());
  {
    ScopedEnv key("ANTHROPIC_API_KEY", std::nullopt);
    test_env::edit_config([](config::AppConfig& c) { c.digest_root = "/nonexistent-digest"; });
    auto r = anthropic::messages(json::object(), 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ANTHROPIC_API_KEY 未配置(.env 或设置里填 API key)");
    EXPECT_EQ(s.request_count(), 0u);
  }
  ScopedEnv key("ANTHROPIC_API_KEY", " env-key ");
  s.push(fake::Reply::json(R"({"content":[]})"));
  ASSERT_TRUE(anthropic::messages(json::object(), 5));
  EXPECT_EQ(s.requests()[0].header("x-api-key"), "env-key");
}
