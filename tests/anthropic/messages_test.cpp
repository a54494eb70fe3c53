#include <gtest/gtest.h>

#include "anthropic/anthropic.hpp"
#include "providers/test_env.hpp"
#include "support/fake_server.hpp"
#include "support/temp_home.hpp"
#include "support/wire.hpp"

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
  s.push(fake::Reply::json(wire::text_message("ok", "end_turn", "m").dump()));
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

// A turn the service pauses (as it does in long turns with its own tools)
// goes back as the assistant's turn, all of it, until the service ends it;
// the answer holds every part in order with the tokens summed. A turn that
// is still paused after the last continuation is an error.
TEST(MessagesTurn, APausedTurnIsContinuedUntilItEnds) {
  fake::FakeServer s;
  const json search = {{"type", "server_tool_use"}, {"id", "srvtoolu_1"}, {"name", "web_search"}, {"input", {{"query", "q"}}}};
  const json found = {{"type", "web_search_tool_result"}, {"tool_use_id", "srvtoolu_1"}, {"content", json::array()}};
  const json parts[] = {json::array({wire::text_block("我先搜一下。"), search}), json::array({found, search}),
                        json::array({found, wire::text_block("答案。")})};
  s.push(fake::Reply::json(wire::message(parts[0], "pause_turn", wire::messages_usage(10, 3)).dump()));
  s.push(fake::Reply::json(wire::message(parts[1], "pause_turn", wire::messages_usage(20, 4)).dump()));
  s.push(fake::Reply::json(wire::message(parts[2], "end_turn", wire::messages_usage(30, 5)).dump()));
  json body = json::object();
  body["model"] = "m";
  body["max_tokens"] = 5;
  body["tools"] = json::array({{{"type", "web_search_20250305"}, {"name", "web_search"}, {"max_uses", 5}}});
  body["messages"] = json::array({json{{"role", "user"}, {"content", "hi"}}});
  auto r = anthropic::messages_turn_at(s.url(), "k", body, 5);
  ASSERT_TRUE(r) << r.error();
  json all = json::array();
  for (const auto& p : parts)
    for (const auto& b : p) all.push_back(b);
  EXPECT_EQ((*r)["content"], all);
  EXPECT_EQ((*r)["stop_reason"], "end_turn");
  EXPECT_EQ((*r)["usage"]["input_tokens"], 60);
  EXPECT_EQ((*r)["usage"]["output_tokens"], 12);
  ASSERT_EQ(s.request_count(), 3u);
  json so_far = json::array();
  for (size_t i = 0; i < 3; ++i) {
    json want = body;
    if (i > 0) {
      for (const auto& b : parts[i - 1]) so_far.push_back(b);
      want["messages"].push_back({{"role", "assistant"}, {"content", so_far}});
    }
    EXPECT_EQ(json::parse(s.requests()[i].body), want) << i;
  }

  for (int i = 0; i <= anthropic::kMaxTurnContinuations; ++i)
    s.push(fake::Reply::json(wire::message(parts[0], "pause_turn").dump()));
  auto unfinished = anthropic::messages_turn_at(s.url(), "k", body, 5);
  ASSERT_FALSE(unfinished);
  EXPECT_EQ(unfinished.error(), "模型的回答续了 4 次仍没说完(stop_reason=pause_turn)");
  EXPECT_EQ(s.request_count(), 3u + 1 + anthropic::kMaxTurnContinuations);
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
  s.push(fake::Reply::json(wire::message(json::array()).dump()));
  ASSERT_TRUE(anthropic::messages(json::object(), 5));
  EXPECT_EQ(s.requests()[0].header("x-api-key"), "env-key");
}
