#include <gtest/gtest.h>

#include "lib/proc.hpp"
#include "providers/fakes.hpp"
#include "providers/test_env.hpp"
#include "support/temp_home.hpp"

namespace {

// Runs the real command table headless, as a user of vesk-invoke would.
proc::Output invoke(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = {std::string(VESK_BUILD_DIR) + "/vesk-invoke"};
  argv.insert(argv.end(), args.begin(), args.end());
  proc::Options o;
  o.env_set = env;
  o.env_unset = {"ANTHROPIC_API_KEY", "BOCHA_API_KEY", "TAVILY_API_KEY"};
  o.timeout = std::chrono::seconds(60);
  return proc::run(argv, o);
}

}  // namespace

TEST(Commands, HeadlessAgainstFakeServices) {
  testing_support::TempHome home;
  fake::FakeServer anth, chat, gem, bocha;
  fakes::messages_service(anth);
  fakes::chat_service(chat);
  fakes::gemini_service(gem);
  bocha.push(fake::Reply::json(R"({"code":200,"data":{"webPages":{"value":[]}}})"));
  bocha.push(fake::Reply::json(R"({"code":401,"msg":"Invalid API KEY"})", 401));
  home.write("VeskShots/.env", "ANTHROPIC_API_KEY=\"sk-ant-dotenv-WXYZ\"\n");
  test_env::edit_config([&](config::AppConfig& c) { c.digest_root = home.path() + "/VeskShots"; });
  const std::map<std::string, std::string> env = {{"HOME", home.path()},
                                                  {"VESKOS_ENDPOINT_ANTHROPIC", anth.url()},
                                                  {"VESKOS_ENDPOINT_GEMINI", gem.url()},
                                                  {"VESKOS_ENDPOINT_BOCHA", bocha.url()}};
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out, err;
  } cases[] = {
      {{"anthropic_key_status"}, 0, "{\"found\":true,\"source\":\"dotenv\",\"tail\":\"WXYZ\"}\n", ""},
      {{"validate_provider", R"({"kind":"anthropic","baseUrl":"","apiKey":"good-key","model":""})"}, 0,
       "\"Anthropic key 可用\"\n", ""},
      {{"validate_provider", R"({"kind":"gemini","baseUrl":"","apiKey":"bad","model":""})"}, 1, "",
       "API key not valid. Please pass a valid API key.\n"},
      {{"validate_provider",
        R"({"kind":"openai_compat","baseUrl":")" + chat.url() + R"(/v1","apiKey":"good-key","model":"qwen-vl-max"})"},
       0, "\"qwen-vl-max 可用\"\n", ""},
      {{"validate_search_key", R"({"kind":"bocha","apiKey":"typed"})"}, 0, "\"博查 key 可用\"\n", ""},
      {{"validate_search_key", R"({"kind":"bocha","apiKey":"typed"})"}, 1, "", "Invalid API KEY\n"},
  };
  for (const auto& c : cases) {
    auto o = invoke(c.args, env);
    ASSERT_TRUE(o.started) << o.start_error;
    EXPECT_EQ(o.exit_code, c.exit) << c.args[0] << o.err;
    EXPECT_EQ(o.out, c.out) << c.args[0];
    EXPECT_EQ(o.err, c.err) << c.args[0];
  }
  // A required argument missing is refused before the body runs.
  auto missing = invoke({"validate_search_key", R"({"kind":"bocha"})"}, env);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("apiKey"), std::string::npos) << missing.err;
  EXPECT_EQ(bocha.request_count(), 2u);
}
