#include <gtest/gtest.h>

#include "anthropic/anthropic.hpp"
#include "prompt/prompt.hpp"
#include "providers/providers.hpp"
#include "providers/test_env.hpp"
#include "support/fake_server.hpp"
#include "support/temp_home.hpp"
#include "support/wire.hpp"

using test_env::ScopedEnv;

namespace {

// What a vision model answers: prose around a fenced JSON object.
const char* kAnswer =
    "好的:\n```json\n{\"category\":\"tool\",\"caption\":\"一个命令行工具\",\"entities\":[\"git\",\"Git\"],"
    "\"confidence\":0.9,\"priority\":\"high\",\"is_sensitive\":false}\n```";


// Each route sends the real system prompt (the compatible chat route with its
// addendum) and turns the model's answer into the parsed record.
TEST(ClassifyOne, EveryRouteYieldsTheParsedRecord) {
  testing_support::TempHome home;
  fake::FakeServer anth, chat;
  anth.on("POST", "/", [](const fake::RawRequest& r) {
    return fake::Reply::json(wire::text_message(kAnswer, "end_turn", wire::model_of(r.body)).dump());
  });
  chat.on("POST", "/", [](const fake::RawRequest& r) {
    return fake::Reply::json(wire::completion(kAnswer, "stop", wire::chat_usage(), wire::model_of(r.body)).dump());
  });
  ScopedEnv ep("VESKOS_ENDPOINT_ANTHROPIC", anth.url());
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-official-1234");
  test_env::edit_config([](config::AppConfig& c) {
    c.fingerprints_enabled = true;
    c.fingerprints = {config::Fingerprint{"VeskOS", {"vesk"}, {"vesk.app"}}};
  });
  const std::string img = test_env::fixture("tiny.png");
  const config::ProviderCfg routes[] = {
      test_env::provider("", "", "", ""),
      test_env::provider("anthropic_compat", anth.url() + "/compat", "compat-key", "m1"),
      test_env::provider("openai_compat", chat.url() + "/v1", "oai-key", "qwen-vl-max"),
  };
  for (const auto& p : routes) {
    test_env::edit_config([&](config::AppConfig& c) { c.classify_provider = p; });
    json rec = providers::classify_dispatch("u-1", img, "haiku");
    EXPECT_EQ(rec["uuid"], "u-1") << p.kind;
    EXPECT_EQ(rec["category"], "tool") << p.kind << rec.dump();
    EXPECT_EQ(rec["caption"], "一个命令行工具") << p.kind;
    EXPECT_EQ(rec["entities"], json::array({"git"})) << p.kind;
    EXPECT_FALSE(rec.contains("error") && !rec["error"].is_null()) << rec.dump();
  }
  auto a = anth.requests();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(json::parse(a[0].body)["system"], prompt::classify_system());
  EXPECT_EQ(a[0].header("x-api-key"), "sk-official-1234");
  EXPECT_EQ(a[1].path, "/compat/v1/messages");
  EXPECT_EQ(a[1].header("x-api-key"), "compat-key");
  auto o = json::parse(chat.requests().at(0).body);
  EXPECT_EQ(o["messages"][0]["content"], prompt::classify_system() + prompt::classify_addendum_compat());
  EXPECT_FALSE(prompt::classify_addendum_compat().empty());
  EXPECT_EQ(chat.requests()[0].header("authorization"), "Bearer oai-key");
}

TEST(ClassifyOne, ErrorRepliesBecomeErrorRecords) {
  testing_support::TempHome home;
  fake::FakeServer anth;
  anth.push(fake::Reply::json(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", 529));
  anth.push(fake::Reply::json(wire::text_message("not json at all", "end_turn", anthropic::kSonnet).dump()));
  ScopedEnv ep("VESKOS_ENDPOINT_ANTHROPIC", anth.url());
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-official-1234");
  const std::string img = test_env::fixture("tiny.png");
  json first = anthropic::classify_one("u", img, "haiku");
  EXPECT_EQ(jsonx::compact(first), R"({"uuid":"u","category":null,"error":"API overloaded_error: Overloaded"})");
  json second = anthropic::classify_one("u", img, "sonnet");
  EXPECT_TRUE(second["category"].is_null());
  EXPECT_EQ(second["error"].get<std::string>().rfind("JSONDecodeError: ", 0), 0u) << second.dump();
  EXPECT_EQ(json::parse(anth.requests()[1].body)["model"], "claude-sonnet-4-6");
}

}  // namespace
