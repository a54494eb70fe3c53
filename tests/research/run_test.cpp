/*
 * Checks the Anthropic research path, from the request with its images to the finished note with
 * front matter. research_run_at takes endpoint, key and model as arguments, while research_run
 * chooses the model from a hint and takes the key from the environment. finish_research turns a
 * given answer into the note without a request, so its rules are tested alone. Expected dates rest
 * on the fixed clock and UTC zone that Env sets and on the file times that screenshot sets.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include "anthropic/anthropic.hpp"
#include "lib/fsx.hpp"
#include "research/research_env.hpp"
#include "research/run.hpp"

using namespace research_env;

namespace {

// A copy of the tiny PNG with a chosen modification time.
std::string screenshot(const Env& env, const std::string& name, int64_t mtime) {
  const std::string path = env.home.path() + "/" + name;
  auto bytes = fsx::read_file(test_env::fixture("tiny.png"));
  EXPECT_TRUE(bytes);
  EXPECT_TRUE(fsx::write_atomic(path, *bytes, 0644));
  // Access and modification time, both in whole seconds. They are set after the write, because
  // writing stamps the file with the current time.
  timeval tv[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  ::utimes(path.c_str(), tv);
  return path;
}

constexpr int64_t k2026_03_01_noon = 1772366400;  // 2026-03-01T12:00:00Z

}  // namespace

TEST(ResearchRun, MessagesRequestAndPlanNote) {
  Env env;
  const std::string shot = screenshot(env, "shot.png", k2026_03_01_noon);
  // Only web_search uses count as searches, so s1 and s2 give 2 and the code_execution block adds
  // nothing. The text block whose text is a number is skipped, and so are the entities 1 and null.
  env.anth.push(fake::Reply::json(messages_reply(json::array({
      {{"type", "server_tool_use"}, {"name", "web_search"}, {"id", "s1"}},
      {{"type", "web_search_tool_result"}, {"content", json::array()}},
      {{"type", "server_tool_use"}, {"name", "web_search"}, {"id", "s2"}},
      {{"type", "server_tool_use"}, {"name", "code_execution"}, {"id", "s3"}},
      text_block("  好的,我来看看。\n## 是什么\n一个工具。"),
      {{"type", "text"}, {"text", 5}},
      text_block("\n```meta\n{\"title\": \"Vesk \\\"OS\\\" C:\\\\x\", \"entities\": [1, \"A\", \"B\", null], "
                 "\"links\": [\"https://vesk.example\"]}\n```\n尾巴  "),
  }))));
  // The base URL already ends in /v1/ and the key has blanks around it. The request must still go
  // to /v1/messages, without a second v1, and carry the trimmed key.
  auto r = anthropic::research_run_at(env.anth.url() + "/v1/", " compat-key ", "m-1", "U-1", shot, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  // The greeting before the first heading is dropped. Three line feeds precede the last word: one
  // joins the two text blocks, and the others stood before and after the meta block that was cut
  // out.
  EXPECT_EQ(r->markdown,
            "---\n"
            "uuid: \"U-1\"\n"
            "shot_at: \"2026-03-01\"\n"
            "researched_at: \"2026-03-05\"\n"
            "title: \"Vesk \\\"OS\\\" C:\\\\x\"\n"
            "entities:\n  - \"A\"\n  - \"B\"\n"
            "links:\n  - \"https://vesk.example\"\n"
            "model: \"m-1\"\n"
            "tokens_in: 11\n"
            "tokens_out: 7\n"
            "searches: 2\n"
            "---\n\n"
            "## 是什么\n一个工具。\n\n\n尾巴");
  EXPECT_EQ(r->model, "m-1");
  EXPECT_EQ(r->searches, 2u);
  EXPECT_EQ(r->tokens_in, 11u);

  ASSERT_EQ(env.anth.request_count(), 1u);
  const auto req = env.anth.requests()[0];
  EXPECT_EQ(req.path, "/v1/messages");
  EXPECT_EQ(req.header("x-api-key"), "compat-key");
  const json body = json::parse(req.body);
  // Compares the keys in the order they were sent, not just their presence.
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"model", "max_tokens", "system", "tools", "messages"}));
  EXPECT_EQ(body["max_tokens"], 2048);
  EXPECT_EQ(body["system"], anthropic::research_system_prompt());
  EXPECT_EQ(body["tools"].dump(), R"([{"type":"web_search_20250305","name":"web_search","max_uses":5}])");
  const json& content = body["messages"][0]["content"];
  // Without a crop there is one image, and the request text comes after it.
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[0]["type"], "image");
  EXPECT_EQ(content[1].dump(), R"({"type":"text","text":"看这张截图,给我一份研究 plan。"})");
}

// A turn the service pauses after its preamble and first search is
// continued: the plan is the finished answer, never the preamble alone,
// and counts the searches and tokens of both parts.
TEST(ResearchRun, APausedTurnEndsInTheWholeAnswer) {
  Env env;
  const json search = {{"type", "server_tool_use"}, {"id", "srvtoolu_1"}, {"name", "web_search"}, {"input", {{"query", "vesk"}}}};
  const json found = {{"type", "web_search_tool_result"}, {"tool_use_id", "srvtoolu_1"}, {"content", json::array()}};
  // The first part holds the only search, the second its result and the answer, so a run that
  // stopped at the pause would have no heading to start the plan from.
  env.anth.push(fake::Reply::json(messages_reply(json::array({text_block("我先搜一下。"), search}),
                                                 wire::messages_usage(11, 7), "pause_turn")));
  env.anth.push(fake::Reply::json(messages_reply(json::array({found, text_block(kAnswer)}))));
  auto r = anthropic::research_run_at(env.anth.url(), "k", "m", "U", test_env::fixture("tiny.png"), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->markdown.ends_with("---\n\n## 是什么\n一个工具。")) << r->markdown;
  EXPECT_EQ(r->searches, 1u);
  // Both parts report the same usage: 11 + 11 in, 7 + 7 out.
  EXPECT_EQ(r->tokens_in, 22u);
  EXPECT_EQ(r->tokens_out, 14u);
  ASSERT_EQ(env.anth.request_count(), 2u);
  const json again = json::parse(env.anth.requests()[1].body)["messages"];
  // The continuation repeats the user message and adds the paused content unchanged as an
  // assistant turn; no further user message follows.
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1], (json{{"role", "assistant"}, {"content", json::array({text_block("我先搜一下。"), search})}}));
}

TEST(ResearchRun, CropAddsSecondImageAndRegionAsk) {
  Env env;
  // A null usage leaves the field out of the reply, and the missing counts are written as 0 in the
  // note.
  env.anth.push(fake::Reply::json(messages_reply(json::array({text_block("## 是什么\nx")}), nullptr)));
  auto r = anthropic::research_run_at(env.anth.url(), "k", "m", "U", test_env::fixture("tiny.png"),
                                      test_env::fixture("tiny.jpg"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->markdown.find("tokens_in: 0\ntokens_out: 0\nsearches: 0\n"), std::string::npos);
  const json content = json::parse(env.anth.requests()[0].body)["messages"][0]["content"];
  // Full image, crop, text. The fixtures differ in format, so the media types show which image is
  // which.
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content[0]["source"]["media_type"], "image/png");
  EXPECT_EQ(content[1]["source"]["media_type"], "image/jpeg");
  EXPECT_EQ(content[2]["text"], anthropic::kResearchRegionAsk);
}

TEST(ResearchRun, FailuresPassThroughUnchanged) {
  Env env;
  env.anth.push(fake::Reply::json(R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})", 529));
  auto api = anthropic::research_run_at(env.anth.url(), "k", "m", "U", test_env::fixture("tiny.png"), std::nullopt);
  ASSERT_FALSE(api);
  // The error's type and message come from the reply body; the HTTP status 529 is not part of the
  // text.
  EXPECT_EQ(api.error(), "API overloaded_error: busy");

  auto missing = anthropic::research_run_at(env.anth.url(), "k", "m", "U", env.home.path() + "/none.png",
                                            std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("read image: ")) << missing.error();
  auto crop = anthropic::research_run_at(env.anth.url(), "k", "m", "U", test_env::fixture("tiny.png"),
                                         env.home.path() + "/none.png");
  ASSERT_FALSE(crop);
  EXPECT_TRUE(crop.error().starts_with("read image: "));
  // Still only the first call's request: both images are read before anything is sent, so a
  // missing file costs nothing.
  EXPECT_EQ(env.anth.request_count(), 1u);
}

// The official engine picks the model by the exact hint and needs a key.
TEST(ResearchRun, OfficialModelChoiceAndKey) {
  Env env;
  // Env has cleared the key, so this fails before a request is made.
  auto none = anthropic::research_run("U", test_env::fixture("tiny.png"), "haiku", std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), anthropic::kNoKeyError);
  EXPECT_EQ(env.anth.request_count(), 0u);

  ScopedEnv key("ANTHROPIC_API_KEY", "sk-env");
  // Only the exact lower-case "haiku" selects the small model; any other hint here, the empty one
  // included, gives the sonnet model.
  const std::pair<std::string, std::string> cases[] = {
      {"haiku", "claude-haiku-4-5-20251001"}, {"Haiku", "claude-sonnet-4-6"}, {"", "claude-sonnet-4-6"},
      {"sonnet", "claude-sonnet-4-6"}};
  for (const auto& [hint, model] : cases) {
    env.anth.push(fake::Reply::json(messages_reply(json::array({text_block("## 是什么")}))));
    auto r = anthropic::research_run("U", test_env::fixture("tiny.png"), hint, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->model, model) << hint;
    // The cases share one server, so the last request is the one that belongs to this case.
    const auto req = env.anth.requests().back();
    EXPECT_EQ(json::parse(req.body)["model"], model) << hint;
    EXPECT_EQ(req.header("x-api-key"), "sk-env");
  }
}

// One answer and the two parts of the note that depend on it; the rest of the front matter is the
// same in each case.
struct FinishCase {
  const char* name;
  std::string answer;
  std::string want_meta;  // the front-matter lines between researched_at and model
  std::string want_body;
};

TEST(FinishResearch, MetaBlockAndBody) {
  Env env;
  // A closed meta block is cut out even when its JSON is unusable, but an unclosed one stays in
  // the body. An empty title, an empty list and entries that are not text produce no line. A line
  // feed in a title is written as an escape, since a raw one would break the front matter.
  const FinishCase cases[] = {
      {"no meta block: body from its first heading", "你好\n## 是什么\n工具\n## 相关资源\n- x", "",
       "## 是什么\n工具\n## 相关资源\n- x"},
      {"body starting with a heading stays whole", "## 是什么\nA\n\n```meta\n{\"title\":\"\"}\n```", "",
       "## 是什么\nA"},
      {"no heading: the whole trimmed answer", "  只有一句话。 ", "", "只有一句话。"},
      {"meta not JSON: cut out all the same", "## 是什么\nA\n```meta\n{title: 1}\n```\nB", "", "## 是什么\nA\n\nB"},
      {"closing fence missing: no meta, whole answer", "## 是什么\nA\n```meta\n{\"title\":\"T\"}",
       "", "## 是什么\nA\n```meta\n{\"title\":\"T\"}"},
      {"meta without known keys", "## 是什么\n```meta\n{\"a\":1}\n```", "", "## 是什么"},
      {"links only", "## x\n```meta\n{\"links\":[\"u1\",2,\"u2\"],\"entities\":[]}\n```",
       "links:\n  - \"u1\"\n  - \"u2\"\n", "## x"},
      {"title with a line feed is escaped", "```meta\n{\"title\":\"a\\nb\"}\n```", "title: \"a\\nb\"\n", ""},
  };
  for (const auto& c : cases) {
    // The image does not exist, so the shot date falls back to the current date, 2026-03-05. The
    // last three arguments are tokens in, tokens out and searches.
    auto a = anthropic::finish_research("U", env.home.path() + "/missing.png", "m", c.answer, 1, 2, 3);
    const std::string want = "---\nuuid: \"U\"\nshot_at: \"2026-03-05\"\nresearched_at: \"2026-03-05\"\n" +
                             c.want_meta + "model: \"m\"\ntokens_in: 1\ntokens_out: 2\nsearches: 3\n---\n\n" +
                             c.want_body;
    EXPECT_EQ(a.markdown, want) << c.name;
  }
}

// The shot date is the local calendar date of the file's modification time.
TEST(FinishResearch, ShotDateIsLocal) {
  Env env;
  // 2026-02-28T20:30:00Z is already March 1st in Shanghai.
  const std::string shot = screenshot(env, "late.png", 1772310600);
  {
    // Shanghai is eight hours ahead of UTC, so 20:30 becomes 04:30 on the next day. The inner
    // block limits the zone to this one check.
    ScopedEnv tz("TZ", "Asia/Shanghai");
    EXPECT_NE(anthropic::finish_research("U", shot, "m", "", 0, 0, 0).markdown.find("shot_at: \"2026-03-01\""),
              std::string::npos);
  }
  // The same file under Env's UTC zone gives the earlier day, so the zone is read on each call and
  // not kept from the first.
  EXPECT_NE(anthropic::finish_research("U", shot, "m", "", 0, 0, 0).markdown.find("shot_at: \"2026-02-28\""),
            std::string::npos);
}
