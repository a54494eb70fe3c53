/*
 * Runs research_orchestrated against fake services: a chat engine is asked for search words, each
 * word goes to a search service, and a second chat call writes the plan from the merged hits. Orch
 * points the engine at the fake chat server and writes the classification cache that supplies the
 * run's context. Replies are served in the order they were pushed, so a test queues the query
 * answer before the plan answer. When a crop is given, a call to the classification engine comes
 * before both. Failures are checked by their exact text, and often by which servers received no
 * request.
 */
#include <gtest/gtest.h>

#include "lib/fsx.hpp"
#include "providers/research.hpp"
#include "research/research_env.hpp"
#include "research/run.hpp"

using namespace research_env;

namespace {

// The base URL stays empty because the fake server's address exists only once an Orch is built;
// its constructor fills the address in.
const config::ProviderCfg kEngine = test_env::provider("openai_compat", "", "r-key", "deepseek-chat");

struct Orch : Env {
  Orch() {
    config::ProviderCfg p = kEngine;
    // The suffix shows up in the request path, /v1/chat/completions. The describer in the crop
    // test has a base URL without it and is called at /chat/completions.
    p.base_url = chat.url() + "/v1";
    engine = p;
    research_engine(p);
    // With only a Bocha key set, searches go to the bocha fake; a test that wants Tavily must call
    // search_keys again.
    search_keys("b-key", "");
  }
  // The second entry makes a lookup that ignores the id visible: its caption "x" would turn up in
  // the prompts.
  void cache(const json& entry) {
    home.write(".veskshots/classifications.json", json{{"U", entry}, {"other", {{"caption", "x"}}}}.dump());
  }
  Result<providers::ChatAnswer> run(std::optional<std::string> crop = std::nullopt) {
    // Without a crop the image is never read: only its date reaches the plan.
    const std::string image = crop ? test_env::fixture("tiny.png") : home.path() + "/gone.png";
    return providers::research_orchestrated(engine, "U", image, crop);
  }
  // Index 0 is the query step and index 1 the plan step. at() throws when the call was never made,
  // so a missing request fails the test.
  json chat_body(size_t i) const { return json::parse(chat.requests().at(i).body); }
  config::ProviderCfg engine;
};

std::vector<std::vector<std::string>> hits(int from, int to) {
  std::vector<std::vector<std::string>> out;
  for (int i = from; i <= to; ++i) out.push_back({"T" + std::to_string(i), "https://h/" + std::to_string(i), "S"});
  return out;
}

}  // namespace

TEST(OrchestratedResearch, QueriesSearchesAndPlan) {
  Orch env;
  env.cache({{"caption", "一个笔记工具"}, {"entities", {"A", 3, "B"}}});
  // The JSON sits between prose, holds a number and offers four usable words. The number is
  // skipped and the list stops at three, so "d" is not searched.
  env.chat.push(fake::Reply::json(chat_reply("好的 {\"queries\": [\"a\", 1, \"b\", \"c\", \"d\"]} 完", 10, 3)));
  env.chat.push(fake::Reply::json(chat_reply("  ## 是什么\n笔记\n```meta\n{\"title\":\"N\"}\n```  ", 200, 80)));
  env.bocha.push(fake::Reply::json(bocha_reply(hits(1, 8))));
  // This reply repeats a URL under another title and ends with a hit that has no URL. The first
  // reply's 8 hits and the 7 new ones here make 15 distinct URLs, of which the plan gets the first
  // 12.
  auto second = hits(9, 15);
  second.insert(second.begin(), {"dup", "https://h/1", "again"});
  second.push_back({"no url", "", "x"});
  env.bocha.push(fake::Reply::json(bocha_reply(second)));
  env.bocha.push(fake::Reply::text("<html>bad gateway</html>"));

  auto r = env.run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->model, "deepseek-chat+bocha");
  // The third search fails but still counts: the number is that of queries sent, not of useful
  // replies.
  EXPECT_EQ(r->searches, 3u);
  // Tokens are summed over both chat calls: 10 + 200 in, 3 + 80 out.
  EXPECT_EQ(r->tokens_in, 210u);
  EXPECT_EQ(r->tokens_out, 83u);
  EXPECT_TRUE(r->markdown.ends_with("---\n\n## 是什么\n笔记")) << r->markdown;
  EXPECT_NE(r->markdown.find("model: \"deepseek-chat+bocha\"\n"), std::string::npos);

  // Query step.
  const json q = env.chat_body(0);
  EXPECT_EQ(env.chat.requests()[0].path, "/v1/chat/completions");
  EXPECT_EQ(q["model"], "deepseek-chat");
  EXPECT_EQ(q["messages"].size(), 1u);
  // The numeric entity 3 from the cache is dropped, so only A and B are joined.
  EXPECT_EQ(q["messages"][0]["content"],
            "截图内容:一个笔记工具;识别到的实体:A、B\n\n要研究上面这个主题,给出 2 个最有用的中文或英文搜索词"
            "(官网/评测/最新动态角度)。只输出一行 JSON:{\"queries\": [\"...\", \"...\"]}");
  // Searches: a, b, c; 8 results each.
  std::vector<std::string> queries;
  for (const auto& s : env.bocha.requests()) {
    const json b = json::parse(s.body);
    queries.push_back(b["query"]);
    EXPECT_EQ(b["count"], 8);
  }
  // Compares arrival order too, so the words must be searched in the order the engine gave them.
  EXPECT_EQ(queries, (std::vector<std::string>{"a", "b", "c"}));
  // Plan step: system prompt, then the user text with 12 deduplicated hits.
  const json p = env.chat_body(1);
  EXPECT_EQ(p["messages"][0]["role"], "system");
  EXPECT_EQ(p["messages"][0]["content"], anthropic::research_system_prompt());
  const std::string user = p["messages"][1]["content"];
  // Hits are separated, not ended, by a line feed. The std::string around the literal is needed
  // because two character pointers cannot be added. T1 keeps its own title, which shows that the
  // first hit wins over "dup".
  std::string want_hits;
  for (int i = 1; i <= 12; ++i)
    want_hits += (i > 1 ? "\n" : "") + std::string("- [T") + std::to_string(i) + "](https://h/" + std::to_string(i) +
                 ")\n  S";
  EXPECT_EQ(user, "(没有原图,以下是截图的自动分类描述)\n截图内容:一个笔记工具;识别到的实体:A、B\n\n"
                  "以下是刚才联网搜索到的结果(links 必须从这里挑真实 URL,不得自造):\n" +
                      want_hits + "\n\n看这张截图,给我一份研究 plan。");
  // The failed search is logged and the run went on.
  auto log = fsx::read_file(env.home.data_dir() + "/debug.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("[research] 搜索失败(bocha): parse"), std::string::npos) << *log;
}

// An unusable query answer gives one fallback query: the first 40 characters.
TEST(OrchestratedResearch, FallbackQuery) {
  // In turn: no braces, a closing brace before the opening one, an empty list, a list without any
  // string, and braces around something that is not JSON.
  const char* answers[] = {"我觉得可以搜一下", "} 先 {", "{\"queries\": []}", "{\"queries\": [1, null]}",
                           "{not json}"};
  std::string caption, first40;
  // One-byte and three-byte characters alternate, so a cut by bytes would show: 40 characters take
  // 20 + 60 = 80 bytes, while 40 bytes would hold only 20 characters.
  for (int i = 0; i < 45; ++i) {
    caption += i % 2 ? "字" : "a";
    if (i == 39) first40 = caption;
  }
  for (const char* answer : answers) {
    Orch env;
    env.cache({{"caption", caption}});
    env.chat.push(fake::Reply::json(chat_reply(answer, 1, 1)));
    env.chat.push(fake::Reply::json(chat_reply("## 是什么", 1, 1)));
    env.bocha.push(fake::Reply::json(bocha_reply(hits(1, 1))));
    auto r = env.run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->searches, 1u) << answer;
    EXPECT_EQ(json::parse(env.bocha.requests()[0].body)["query"], first40) << answer;
    // Without entities the context has no entity part.
    EXPECT_EQ(env.chat_body(0)["messages"][0]["content"].get<std::string>().rfind("截图内容:" + caption + "\n\n", 0),
              0u);
  }
}

// A usable caption is a precondition of the run. It is checked before any paid call, so none of
// the five fake servers may have seen a request.
TEST(OrchestratedResearch, EarlyFailuresSendNothing) {
  struct Case {
    const char* name;
    // Raw file text, written without Orch::cache because some cases need a malformed file; nullopt
    // leaves the file out.
    std::optional<std::string> cache;
    std::string want;
  };
  const Case cases[] = {
      {"no cache file", std::nullopt, "分类缓存不可读"},
      {"cache not JSON", "{oops", "分类缓存不可读"},
      {"no entry", R"({"V":{"caption":"x"}})", "该截图还没有分类结果(请先跑一次整理)"},
      {"empty caption", R"({"U":{"caption":""}})", "该截图还没有分类结果(请先跑一次整理)"},
      {"caption not text", R"({"U":{"caption":5}})", "该截图还没有分类结果(请先跑一次整理)"},
  };
  for (const auto& c : cases) {
    Orch env;
    if (c.cache) env.home.write(".veskshots/classifications.json", *c.cache);
    auto r = env.run();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    EXPECT_EQ(env.total_requests(), 0u) << c.name;
  }
}

TEST(OrchestratedResearch, LaterFailures) {
  {  // Every search fails: one log line per query, then the no-results error.
    Orch env;
    env.search_keys("", "t-key");
    env.cache({{"caption", "cap"}});
    env.chat.push(fake::Reply::json(chat_reply(R"({"queries":["x","y"]})", 1, 1)));
    env.tavily.push(fake::Reply::text("nope"));
    // A well-formed reply whose only hit lacks a URL yields nothing usable, so it ends in the same
    // error as a failed search.
    env.tavily.push(fake::Reply::json(tavily_reply({{"t", "", "no url"}})));
    auto r = env.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "搜索无结果(源:tavily)— 检查博查/Tavily key 配置");
    // Only the query step reached the engine; without hits the plan call is not made.
    EXPECT_EQ(env.chat.request_count(), 1u);
  }
  {  // An empty plan.
    Orch env;
    env.cache({{"caption", "cap"}});
    env.chat.push(fake::Reply::json(chat_reply(R"({"queries":["x"]})", 1, 1)));
    // Blank text counts as empty, because the answer is trimmed before it is judged.
    env.chat.push(fake::Reply::json(chat_reply(" \n", 1, 1)));
    env.bocha.push(fake::Reply::json(bocha_reply(hits(1, 1))));
    auto r = env.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "综合阶段返回空内容");
  }
  {  // The query step's service error.
    Orch env;
    env.cache({{"caption", "cap"}});
    env.chat.push(fake::Reply::json(R"({"error":{"message":"Insufficient Balance"}})", 402));
    auto r = env.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "API error: Insufficient Balance");
  }
}

// With a crop, the classification engine describes the region first; the
// description joins the context and becomes the subject.
TEST(OrchestratedResearch, RegionDescriptionRoutes) {
  struct Case {
    std::string kind;
    std::string model;
    std::string want_model;
  };
  // An empty kind means the official Anthropic service. A model of blanks counts as not set and
  // gives the kind's default, while a named model is sent as it is.
  const Case cases[] = {{"", "", "claude-haiku-4-5-20251001"},
                        {"anthropic_compat", "  ", "deepseek-flash"},
                        {"openai_compat", "qwen-vl-max", "qwen-vl-max"}};
  for (const auto& c : cases) {
    Orch env;
    // Env clears this variable in its constructor, so it has to be set after env.
    ScopedEnv key("ANTHROPIC_API_KEY", "sk-official");
    fake::FakeServer vision;
    const bool openai = c.kind == "openai_compat";
    env.classify_engine(test_env::provider(c.kind, c.kind.empty() ? "" : vision.url(), "c-key", c.model));
    // The official kind is reached through Env's endpoint override, the other kinds through their
    // own base URL.
    fake::FakeServer& describer = c.kind.empty() ? env.anth : vision;
    describer.push(fake::Reply::json(openai ? chat_reply(" 一只 Vesk 手表 ", 50, 5)
                                            : messages_reply(json::array({text_block(" 一只 Vesk 手表 ")}),
                                                             json{{"input_tokens", 50}, {"output_tokens", 5}})));
    env.cache({{"caption", "cap"}, {"entities", {"E"}}});
    // An answer without JSON forces the fallback query, which shows that the region's description,
    // not the caption, is the subject.
    env.chat.push(fake::Reply::json(chat_reply("no json", 1, 1)));
    env.chat.push(fake::Reply::json(chat_reply("## 是什么", 1, 1)));
    env.bocha.push(fake::Reply::json(bocha_reply(hits(1, 1))));
    auto r = env.run(test_env::fixture("tiny.jpg"));
    ASSERT_TRUE(r) << c.kind << ": " << r.error();
    // The description's tokens count too: 50 + 1 + 1 in and 5 + 1 + 1 out.
    EXPECT_EQ(r->tokens_in, 52u) << c.kind;
    EXPECT_EQ(r->tokens_out, 7u) << c.kind;

    ASSERT_EQ(describer.request_count(), 1u) << c.kind;
    const auto dreq = describer.requests()[0];
    const json d = json::parse(dreq.body);
    EXPECT_EQ(d["model"], c.want_model) << c.kind;
    EXPECT_EQ(d["max_tokens"], 300);
    const json& content = d["messages"][0]["content"];
    // Full image, crop, instruction. The crop is the only JPEG, so the media type at index 1
    // proves the order.
    ASSERT_EQ(content.size(), 3u);
    EXPECT_EQ(content[2]["text"], providers::kRegionDescribeInstruction);
    if (openai) {
      EXPECT_EQ(dreq.path, "/chat/completions");
      EXPECT_TRUE(content[1]["image_url"]["url"].get<std::string>().starts_with("data:image/jpeg;base64,"));
    } else {
      EXPECT_EQ(dreq.header("x-api-key"), c.kind.empty() ? "sk-official" : "c-key");
      EXPECT_EQ(content[1]["source"]["media_type"], "image/jpeg");
    }
    const std::string context = "截图内容:cap;识别到的实体:E\n\n**用户在截图上框选了一块,只研究这块**:一只 Vesk 手表";
    // rfind limited to position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(env.chat_body(0)["messages"][0]["content"].get<std::string>().rfind(context + "\n\n", 0), 0u);
    EXPECT_EQ(json::parse(env.bocha.requests()[0].body)["query"], "一只 Vesk 手表");
    EXPECT_TRUE(env.chat_body(1)["messages"][1]["content"].get<std::string>().ends_with(
        "\n\n只研究用户框选的那部分,给我一份研究 plan。"));
  }
}

// Blanks count as no description. The run stops there, since going on would research the whole
// screenshot instead of the chosen region.
TEST(OrchestratedResearch, EmptyRegionDescriptionStopsBeforeResearch) {
  Orch env;
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-official");
  env.cache({{"caption", "cap"}});
  env.anth.push(fake::Reply::json(messages_reply(json::array({text_block("  ")}))));
  auto r = env.run(test_env::fixture("tiny.jpg"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "分类引擎没描述出框里的内容(返回为空)");
  EXPECT_EQ(env.chat.request_count(), 0u);
}
