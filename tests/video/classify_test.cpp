// Video classification: the prompt, the reading of the reply, the re-ask,
// and both roads to a model (the Messages API and the claude tool).
#include <gtest/gtest.h>

#include <filesystem>

#include "anthropic/anthropic.hpp"
#include "lib/fsx.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "support/wire.hpp"
#include "video/classify.hpp"

using testing_support::ScopedEnv;
using testing_support::TempHome;

namespace {

// Builds the body of a successful Messages API answer whose only variable part is the model's
// words, so a test can feed good JSON or plain prose through the same road.
fake::Reply model_reply(const std::string& text) {
  return fake::Reply::json(wire::text_message(text, "end_turn", anthropic::kSonnet).dump());
}

const char* kGood = R"({"category":"烹饪","caption":"做菜","why":"想学","projects":[]})";

}  // namespace

TEST(VideoPrompt, RulesAndExcerpt) {
  const std::string empty = anthropic::video_prompt("T", "稿", {});
  // The searched fragments run across line ends on purpose: they pin the joins between rules,
  // title and excerpt as well as the wording. With an empty pool the projects rule tells the model
  // to return [].
  EXPECT_NE(empty.find("- category:只能是这 6 个之一 —— 投研 / AI与Agent / 产品设计 / 烹饪 / 生活 / 其他\n"),
            std::string::npos);
  EXPECT_NE(empty.find("别说空话\n- projects:留空数组 []\n\n视频标题:T\n转译文本(可能已截断):\n---\n稿\n---"),
            std::string::npos);
  EXPECT_EQ(empty.substr(empty.size() - 4), "\n---");
  const std::string pooled = anthropic::video_prompt("T", std::string(5000, 'x'), {"A", "B"});
  EXPECT_NE(pooled.find("每个 name 必须是这个候选池里的原文 —— A / B;\n  relevance 是 0-100 整数"), std::string::npos);
  EXPECT_NE(pooled.find("要像自己顺手打字那样具体\n\n视频标题:T"), std::string::npos);
  // Of 5000 characters exactly 3000 may reach the prompt. This line finds the 3000 right between
  // the two fences, and the next one shows that no longer run exists anywhere.
  EXPECT_NE(pooled.find("---\n" + std::string(3000, 'x') + "\n---"), std::string::npos);
  EXPECT_EQ(pooled.find(std::string(3001, 'x')), std::string::npos);
}

TEST(VideoPool, FingerprintsWhenEnabledThenTopics) {
  TempHome h;
  testing_support::edit_config([](config::AppConfig& c) {
    c.fingerprints = {config::Fingerprint{" A ", {}, {}}, config::Fingerprint{"", {}, {}}};
    c.chat_topics = {"B", " A", "  ", "C"};
  });
  // Fingerprints are still off, so the pool comes from the topics alone: " A" is trimmed, the
  // blank entry goes, and the configured order stays.
  EXPECT_EQ(anthropic::video_project_pool(), (std::vector<std::string>{"B", "A", "C"}));
  testing_support::edit_config([](config::AppConfig& c) { c.fingerprints_enabled = true; });
  // Fingerprints now come first: " A " gives A and the empty name is dropped. The topic " A" trims
  // to the same A and is not added twice, which leaves A, B, C.
  EXPECT_EQ(anthropic::video_project_pool(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(VideoMeta, FieldsAndDefaults) {
  struct Case {
    std::string reply;
    std::string category, caption, why;
  };
  // Values are trimmed before they are judged. "ai与agent" differs from the listed name only in
  // letter case and still falls to 其他, so the match is exact. A blank or absent caption becomes
  // the title that was passed in, and a wrong type such as category 3 counts as no value. The last
  // reply also shows that a Markdown fence around the JSON is accepted.
  const Case cases[] = {
      {R"({"category":" 生活 ","caption":" c ","why":" w "})", "生活", "c", "w"},
      {R"({"category":"ai与agent","caption":"  ","why":" "})", "其他", "标题", "(模型没给理由)"},
      {"```json\n{\"category\":3}\n```", "其他", "标题", "(模型没给理由)"},
  };
  for (const auto& c : cases) {
    auto m = anthropic::parse_video_meta(c.reply, "标题");
    ASSERT_TRUE(m) << c.reply;
    EXPECT_EQ(m->category, c.category);
    EXPECT_EQ(m->caption, c.caption);
    EXPECT_EQ(m->why, c.why);
  }
  // Missing fields get defaults, but a reply with no JSON at all is an error. classify_video
  // depends on this difference to know when to ask again.
  auto bad = anthropic::parse_video_meta("没有 JSON", "t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("模型未返回 JSON: ", 0), 0u);
}

TEST(VideoMeta, Relevance) {
  // Halves round away from zero (2.5 gives 3, where rounding to even would give 2) and the result
  // is held to 0-100. Numbers inside strings count, other strings and null give 0.
  // 18446744073709551615 is the largest unsigned 64-bit value: a plain cast to int64_t would turn
  // it into -1 and so into 0 instead of 100.
  const std::pair<std::string, int64_t> cases[] = {
      {"85.5", 86}, {"84.4", 84}, {"\"70\"", 70}, {"\"high\"", 0}, {"-5", 0}, {"250", 100}, {"-0.5", 0},
      {"2.5", 3},   {"null", 0},  {"\"99.5\"", 100}, {"18446744073709551615", 100},
  };
  for (const auto& [v, want] : cases) {
    // The case is pasted in as raw JSON, so the escaped quotes in the table make the value a JSON
    // string.
    auto m = anthropic::parse_video_meta(R"({"projects":[{"name":"n","prompt":"p","relevance":)" + v + "}]}", "t");
    ASSERT_TRUE(m) << v;
    ASSERT_EQ(m->projects.size(), 1u) << v;
    EXPECT_EQ(m->projects[0].relevance, want) << v;
  }
  auto missing = anthropic::parse_video_meta(R"({"projects":[{"name":"n","prompt":"p"}]})", "t");
  EXPECT_EQ(missing->projects.at(0).relevance, 0);
}

TEST(VideoMeta, ProjectsSortedTopThreeAndDropped) {
  // The blank name, the entry without a prompt and "junk" must go before the cut to three, since
  // two of them carry 99 and would take the top places. What remains is d 95, b 90, a 40, c 40, e
  // 10; a and c tie, and a stays because it was written first.
  auto m = anthropic::parse_video_meta(R"({"projects":[
      {"name":"a","prompt":"p","relevance":40},{"name":"b","prompt":"p","relevance":90},
      {"name":" ","prompt":"p","relevance":99},{"name":"x","relevance":99},"junk",
      {"name":"c","prompt":"p","relevance":40},{"name":"d","prompt":" q ","relevance":95},
      {"name":"e","prompt":"p","relevance":10}]})",
                                       "t");
  ASSERT_TRUE(m);
  std::vector<std::string> names;
  for (auto& p : m->projects) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"d", "b", "a"}));
  EXPECT_EQ(m->projects[0].prompt, "q");
}

TEST(VideoClassify, MessagesApiWithOneReask) {
  TempHome h;
  fake::FakeServer api;
  ScopedEnv ep{"VESKOS_ENDPOINT_ANTHROPIC", api.url()};
  // A key in the environment selects the Messages API road; the tests below unset it to reach the
  // claude tool.
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-test"};
  api.push(model_reply("抱歉"));
  api.push(model_reply(kGood));
  auto m = anthropic::classify_video("标题", "稿", {"P"});
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->category, "烹饪");
  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/v1/messages");
  EXPECT_EQ(reqs[0].header("x-api-key"), "sk-test");
  auto body = json::parse(reqs[0].body);
  const std::string prompt = anthropic::video_prompt("标题", "稿", {"P"});
  EXPECT_EQ(body, (json{{"model", "claude-sonnet-4-6"},
                        {"max_tokens", 1500},
                        {"messages", json::array({json{{"role", "user"}, {"content", prompt}}})}}));
  // The second question repeats the whole prompt and adds a note on what was wrong, so the model
  // has all the rules again.
  EXPECT_EQ(json::parse(reqs[1].body)["messages"][0]["content"],
            prompt + "\n\n注意:上一次的输出不是合法 JSON。字符串内部不要出现英文双引号,需要引用时用「」。");

  api.push(model_reply("一"));
  api.push(model_reply("二"));
  auto bad = anthropic::classify_video("标题", "稿", {});
  ASSERT_FALSE(bad);
  // The expected text is built from the parser's own errors, so this checks only how they are
  // joined: the second failure leads and the first follows in brackets.
  auto first = anthropic::parse_video_meta("一", "").error();
  auto second = anthropic::parse_video_meta("二", "").error();
  EXPECT_EQ(bad.error(), second + "(重问一次后仍然不行;第一次:" + first + ")");

  // A failed call is not asked again.
  api.push(fake::Reply::json(R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})", 529));
  auto err = anthropic::classify_video("标题", "稿", {});
  EXPECT_EQ(err.error(), "API overloaded_error: busy");
  // Two requests for the first call, two for the second and one for the refused one make five. A
  // sixth would mean that an API error had been asked again.
  EXPECT_EQ(api.request_count(), 5u);
}

TEST(VideoClassify, ClaudeToolAttempts) {
  TempHome h;
  testing_support::TempDir bin;
  ScopedEnv key{"ANTHROPIC_API_KEY", std::nullopt};
  ScopedEnv path{"PATH", bin.path() + ":/usr/bin:/bin"};
  // The fake logs each argument followed by "|" and then its working folder on the same line. A
  // --version probe exits before the logging, so only real questions appear here.
  const std::string log = bin.file("calls.log");
  // Attempt 1 fails; attempt 2 answers JSON with a text result.
  bin.write("claude",
            "#!/bin/sh\n"
            "[ \"$1\" = --version ] && exit 0\n"
            "printf '%s|' \"$@\" >> '" + log + "'; pwd >> '" + log + "'\n"
            "case \"$*\" in *--strict-mcp-config*) echo 'bad flag' >&2; exit 3;; esac\n"
            "printf '{\"result\":\"%s\"}' '{\\\"category\\\":\\\"生活\\\"}'\n",
            0755);
  auto m = anthropic::classify_video("标题", "稿", {});
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->category, "生活");
  const std::string calls = *fsx::read_file(log);
  const std::string prompt = anthropic::video_prompt("标题", "稿", {});
  // The log must open with the strictest form of the call. The fake rejects that flag, which
  // forces the next attempt.
  EXPECT_EQ(calls.rfind("-p|--model|sonnet|--output-format|json|--strict-mcp-config|" + prompt + "|", 0), 0u);
  // Each call runs in a private folder of its own, removed afterwards.
  const std::string tmp = (std::filesystem::temp_directory_path() / "veskshots-vinbox-").string();
  // The second attempt differs only by the missing --strict-mcp-config, so this text cannot match
  // inside the first call.
  const size_t second = calls.find("-p|--model|sonnet|--output-format|json|" + prompt + "|");
  ASSERT_NE(second, std::string::npos);
  // Searching backwards from the second call finds the folder that the first call logged at its
  // end.
  const size_t dir_at = calls.rfind(tmp, second);
  ASSERT_NE(dir_at, std::string::npos);
  const std::string dir = calls.substr(dir_at, calls.find('\n', dir_at) - dir_at);
  // A name made of the process id alone would be shared by every call of one process.
  EXPECT_NE(dir, tmp + std::to_string(::getpid()));
  EXPECT_FALSE(std::filesystem::exists(dir));

  // Every attempt fails: the last note is the error.
  bin.write("claude", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\necho \"no $#\" >&2; exit 2\n", 0755);
  auto failed = anthropic::classify_video("标题", "稿", {});
  // The fake prints its argument count. Four is two fewer than the second attempt's six, so the
  // last attempt has also given up --output-format json.
  EXPECT_EQ(failed.error(), "claude CLI exit 2: no 4\n");
  // Plain, non-blank output is the reply itself.
  bin.write("claude", std::string("#!/bin/sh\n[ \"$1\" = --version ] && exit 0\necho '") + kGood + "'\n", 0755);
  EXPECT_EQ(anthropic::classify_video("标题", "稿", {})->caption, "做菜");
  bin.write("claude", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\necho '  '\n", 0755);
  EXPECT_EQ(anthropic::classify_video("标题", "稿", {}).error(), "claude CLI 返回空");
}

TEST(VideoClassify, NoKeyNoTool) {
  // The tool is looked for in these fixed places too, so an installed copy would be found whatever
  // PATH says.
  for (const char* p : {"/opt/homebrew/bin/claude", "/usr/local/bin/claude"}) {
    if (std::filesystem::exists(p)) GTEST_SKIP() << p << " exists on this machine";
  }
  TempHome h;
  testing_support::TempDir bin;
  ScopedEnv key{"ANTHROPIC_API_KEY", std::nullopt};
  ScopedEnv path{"PATH", bin.path()};
  EXPECT_EQ(anthropic::classify_video("t", "x", {}).error(),
            "既没有 ANTHROPIC_API_KEY,也找不到 claude CLI —— 去设置里填 Anthropic API key,或装 Claude Code");
}
