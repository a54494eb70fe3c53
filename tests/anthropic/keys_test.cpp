#include <gtest/gtest.h>

#include "anthropic/anthropic.hpp"
#include "providers/test_env.hpp"
#include "support/temp_home.hpp"

using test_env::ScopedEnv;

namespace {

struct KeyCase {
  const char* name;
  std::optional<std::string> env;
  std::string setting;
  std::optional<std::string> dotenv;  // content of {digest_root}/.env
  std::string want_key;               // empty: no key
  std::string want_source;
};

}  // namespace

TEST(ApiKeyLookup, SourcesInOrder) {
  const KeyCase cases[] = {
      {"env wins", "  env-key ", "set-key", "ANTHROPIC_API_KEY=dot-key\n", "env-key", "env"},
      {"blank env falls through", " \t", "  set-key ", std::nullopt, "set-key", "settings"},
      {"invalid unicode env is unset", std::string("\xff\xfe"), "set-key", std::nullopt, "set-key", "settings"},
      {"dotenv second line after empty quotes", std::nullopt, "",
       "OTHER=1\nANTHROPIC_API_KEY=\"\"\r\nANTHROPIC_API_KEY=real-key\r\n", "real-key", "dotenv"},
      {"single quotes", std::nullopt, "", "ANTHROPIC_API_KEY='quoted'\n", "quoted", "dotenv"},
      {"blanks inside double quotes kept", std::nullopt, "", "ANTHROPIC_API_KEY=\" spaced \"", " spaced ", "dotenv"},
      {"export prefix and blanks do not count", std::nullopt, "",
       "export ANTHROPIC_API_KEY=a\n ANTHROPIC_API_KEY=b\nANTHROPIC_API_KEY =c\n", "", ""},
      {"nothing anywhere", std::nullopt, "", std::nullopt, "", ""},
      {"dotenv not utf-8", std::nullopt, "", std::string("ANTHROPIC_API_KEY=k\n\xff"), "", ""},
  };
  for (const auto& c : cases) {
    testing_support::TempHome home;
    ScopedEnv env("ANTHROPIC_API_KEY", c.env);
    const std::string root = home.path() + "/digest";
    test_env::edit_config([&](config::AppConfig& cfg) {
      cfg.anthropic_api_key = c.setting;
      cfg.digest_root = root;
    });
    if (c.dotenv) home.write("digest/.env", *c.dotenv);
    auto r = anthropic::api_key_with_source();
    auto st = anthropic::anthropic_key_status();
    if (c.want_key.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), "ANTHROPIC_API_KEY 未配置(.env 或设置里填 API key)");
      EXPECT_EQ(jsonx::compact(st.to_json()), R"({"found":false,"source":"","tail":""})") << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->key, c.want_key) << c.name;
      EXPECT_EQ(r->source, c.want_source) << c.name;
      EXPECT_TRUE(st.found);
      EXPECT_EQ(st.source, c.want_source);
    }
  }
}

TEST(ApiKeyLookup, SettingChangeSeenWithoutRestart) {
  testing_support::TempHome home;
  ScopedEnv env("ANTHROPIC_API_KEY", std::nullopt);
  test_env::edit_config([&](config::AppConfig& c) { c.digest_root = home.path(); });
  EXPECT_FALSE(anthropic::api_key_with_source());
  test_env::edit_config([](config::AppConfig& c) { c.anthropic_api_key = "typed-later"; });
  EXPECT_EQ(anthropic::api_key_with_source()->key, "typed-later");
}

TEST(KeyStatus, TailIsLastFourCharacters) {
  struct Case {
    std::string key, tail;
  } cases[] = {{"sk-ant-abcdefgh", "efgh"}, {"abc", "abc"}, {"一把钥匙钥匙", "钥匙钥匙"}};
  for (const auto& c : cases) {
    testing_support::TempHome home;
    ScopedEnv env("ANTHROPIC_API_KEY", c.key);
    EXPECT_EQ(jsonx::compact(anthropic::anthropic_key_status().to_json()),
              R"({"found":true,"source":"env","tail":")" + c.tail + "\"}");
  }
}
