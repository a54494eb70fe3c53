// The follow-up chat: the plan texts (body, appended turns) and the three
// engine routes of chat_dispatch against fake services.
#include <gtest/gtest.h>

#include "chat/chat.hpp"
#include "providers/research.hpp"
#include "research/research_env.hpp"

using namespace research_env;

namespace {

const std::string kPlanBody = "## 是什么\n一个工具。";
const std::string kContext = "之前的研究和追问记录:\n\n" + kPlanBody + "\n\n---\n\n新问题:多少钱?";
const std::string kRegionNote =
    "图片:第一张是整张截图(只作上下文),第二张是用户框选的局部,研究和追问都围绕框选这块。\n\n";

Result<providers::ChatAnswer> ask(const std::optional<std::string>& crop = std::nullopt,
                                  const std::string& hint = "haiku") {
  return providers::chat_dispatch(test_env::fixture("tiny.png"), crop, kPlanBody, "多少钱?", hint);
}

std::string gemini_reply(const json& parts, const json& extra = json::object()) {
  json j = {{"candidates", json::array({{{"content", {{"role", "model"}, {"parts", parts}}}}})}};
  for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
  return j.dump();
}

std::vector<std::vector<std::string>> hits(int from, int to) {
  std::vector<std::vector<std::string>> out;
  for (int i = from; i <= to; ++i) out.push_back({"T" + std::to_string(i), "https://h/" + std::to_string(i), "S"});
  return out;
}

}  // namespace

TEST(ChatText, BodyOfPlan) {
  struct Case {
    std::string plan, body;
  } cases[] = {
      {"---\nuuid: \"U\"\n---\n\n## 是什么\nx", "## 是什么\nx"},
      {"## 是什么\nno front matter", "## 是什么\nno front matter"},
      {"---\nnever closed\n## x", "---\nnever closed\n## x"},
      {"---\n", "---\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::body_of(c.plan), c.body) << c.plan;
}

TEST(ChatText, AppendTurn) {
  const std::string plan = "---\nuuid: \"U\"\n---\n\n## 是什么\nx\n\n \n";
  const std::string once = chat::append_turn(plan, "  它 \n  多少钱?\t ", "\n\n 价格:\n# 标题\n  ### 小节 ##\n###\na # b\r\n\n");
  EXPECT_EQ(once,
            "---\nuuid: \"U\"\n---\n\n## 是什么\nx\n\n## 追问\n\n### 问:它 多少钱?\n\n"
            "价格:\n**标题**\n**小节 ##**\n****\na # b\n");
  // The second turn adds no second heading.
  EXPECT_EQ(chat::append_turn(once, "再问", "答"), once + "\n### 问:再问\n\n答\n");
}

TEST(ChatDispatch, MessagesRouteAnswersAfterTheLastSearch) {
  Env env;
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-official"};
  env.anth.push(fake::Reply::json(messages_reply(json::array({
      text_block("我来搜索一下。"),
      {{"type", "server_tool_use"}, {"name", "web_search"}, {"id", "s1"}},
      {{"type", "web_search_tool_result"}, {"content", json::array()}},
      text_block("中间话"),
      {{"type", "server_tool_use"}, {"name", "web_search"}, {"id", "s2"}},
      {{"type", "web_search_tool_result"}, {"content", json::array()}},
      text_block("  199 元"),
      text_block("/月。 \n"),
  }))));
  auto r = ask(test_env::fixture("tiny.jpg"), "Haiku");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->markdown, "199 元/月。");
  EXPECT_EQ(r->searches, 2u);
  EXPECT_EQ(r->model, "claude-sonnet-4-6");
  EXPECT_EQ(r->tokens_in, 11u);
  EXPECT_EQ(r->tokens_out, 7u);

  const auto req = env.anth.requests().at(0);
  EXPECT_EQ(req.header("x-api-key"), "sk-official");
  const json body = json::parse(req.body);
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"model", "max_tokens", "system", "tools", "messages"}));
  EXPECT_EQ(body["max_tokens"], 2048);
  EXPECT_EQ(body["system"],
            "你是 VeskShots 的研究助理。用户之前让你研究过一张截图(或截图里框出的一块),研究 plan "
            "和之前的追问记录会一起给你。现在用户追问一个新问题。\n"
            "- 需要最新或具体信息(时间、价格、开放情况、对比)就用联网搜索,别凭印象答\n"
            "- 中文,直接回答,300 字以内;可以用列表和加粗,**不要用 # 开头的标题**\n"
            "- 不要复述问题,不要说「我来搜索一下」之类的过程话\n"
            "- 引用网页时用 markdown 链接 [标题](URL),URL 必须来自搜索结果");
  EXPECT_EQ(body["tools"].dump(), R"([{"type":"web_search_20250305","name":"web_search","max_uses":3}])");
  const json& content = body["messages"][0]["content"];
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content[0]["source"]["media_type"], "image/png");
  EXPECT_EQ(content[1]["source"]["media_type"], "image/jpeg");
  EXPECT_EQ(content[2].dump(), json({{"type", "text"}, {"text", kRegionNote + kContext}}).dump());
  EXPECT_FALSE(body.contains("thinking"));
}

// A follow-up turn the service pauses after a search is continued, and
// the answer is what the model wrote after its last search.
TEST(ChatDispatch, MessagesRouteContinuesAPausedTurn) {
  Env env;
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-official"};
  const json search = {{"type", "server_tool_use"}, {"id", "srvtoolu_1"}, {"name", "web_search"}, {"input", {{"query", "价格"}}}};
  env.anth.push(fake::Reply::json(messages_reply(json::array({text_block("我来搜索一下。"), search}),
                                                 wire::messages_usage(11, 7), "pause_turn")));
  env.anth.push(fake::Reply::json(messages_reply(
      json::array({{{"type", "web_search_tool_result"}, {"tool_use_id", "srvtoolu_1"}, {"content", json::array()}},
                   text_block("199 元/月。")}))));
  auto r = ask();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->markdown, "199 元/月。");
  EXPECT_EQ(r->searches, 1u);
  EXPECT_EQ(r->tokens_in, 22u);
  ASSERT_EQ(env.anth.request_count(), 2u);
  EXPECT_EQ(json::parse(env.anth.requests()[1].body)["messages"][1]["role"], "assistant");
}

TEST(ChatDispatch, MessagesRouteWithoutSearchAndCompatibleAddress) {
  Env env;
  env.research_engine(test_env::provider("anthropic_compat", env.anth.url() + "/v1/", " c-key ", "  "));
  env.anth.push(fake::Reply::json(messages_reply(json::array({text_block("A"), text_block("B")}), nullptr)));
  auto r = ask();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->markdown, "AB");
  EXPECT_EQ(r->model, "deepseek-flash");
  EXPECT_EQ(r->tokens_in, 0u);
  const auto req = env.anth.requests().at(0);
  EXPECT_EQ(req.path, "/v1/messages");
  EXPECT_EQ(req.header("x-api-key"), "c-key");
  const json content = json::parse(req.body)["messages"][0]["content"];
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[1]["text"], kContext);
}

TEST(ChatDispatch, GeminiRoute) {
  Env env;
  env.research_engine(test_env::provider("gemini", "", " g-key ", ""));
  json reply = json::parse(gemini_reply(json::array({{{"text", " 一"}}, {{"functionCall", {}}}, {{"text", "二 "}}})));
  reply["candidates"][0]["groundingMetadata"] = {{"webSearchQueries", {"q1", "q2"}}};
  reply["usageMetadata"] = {{"promptTokenCount", 30}, {"candidatesTokenCount", 4}};
  env.gemini.push(fake::Reply::json(reply.dump()));
  env.gemini.push(fake::Reply::json(R"({"error":{"code":400}})", 400));

  auto r = ask(test_env::fixture("tiny.jpg"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->markdown, "一二");
  EXPECT_EQ(r->model, "gemini-3.6-flash");
  EXPECT_EQ(r->searches, 2u);
  EXPECT_EQ(r->tokens_in, 30u);
  EXPECT_EQ(r->tokens_out, 4u);
  const auto req = env.gemini.requests().at(0);
  EXPECT_EQ(req.path, "/v1beta/models/gemini-3.6-flash:generateContent");
  EXPECT_EQ(req.header("x-goog-api-key"), "g-key");
  const json body = json::parse(req.body);
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"system_instruction", "contents", "tools", "generationConfig"}));
  EXPECT_EQ(body["system_instruction"]["parts"][0]["text"], providers::chat_system_prompt());
  EXPECT_EQ(body["tools"].dump(), R"([{"google_search":{}}])");
  EXPECT_EQ(body["generationConfig"].dump(), R"({"maxOutputTokens":4000})");
  const json& parts = body["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[1]["inline_data"]["mime_type"], "image/jpeg");
  EXPECT_EQ(parts[2].dump(), json({{"text", kRegionNote + kContext}}).dump());

  auto failed = ask();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Gemini API error: unknown");
}

struct Compatible : Env {
  Compatible() {
    research_engine(test_env::provider("openai_compat", chat.url() + "/v1", "r-key", "qwen-max"));
    search_keys("b-key", "t-key");
  }
  json chat_body(size_t i) const { return json::parse(chat.requests().at(i).body); }
};

TEST(ChatDispatch, CompatibleRouteSearchesThenAnswers) {
  Compatible env;
  env.chat.push(fake::Reply::json(chat_reply("{\"queries\": [\"q1\", 7, \"\", \"q3\"]}", 10, 2)));
  env.chat.push(fake::Reply::json(chat_reply("  199 元  ", 300, 40)));
  auto second = hits(7, 12);
  second[0] = {"dup", "https://h/1", "again"};
  second[1] = {"no url", "", "x"};
  second[2] = {"dup2", "https://h/2", "again"};
  env.bocha.push(fake::Reply::json(bocha_reply(hits(1, 6))));
  env.bocha.push(fake::Reply::json(bocha_reply(second)));

  // A region crop changes nothing here: no image and no region note.
  auto r = ask(test_env::fixture("tiny.jpg"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->markdown, "199 元");
  EXPECT_EQ(r->model, "qwen-max+bocha");
  EXPECT_EQ(r->searches, 2u);
  EXPECT_EQ(r->tokens_in, 310u);
  EXPECT_EQ(r->tokens_out, 42u);

  const json query = env.chat_body(0);
  EXPECT_EQ(query.dump(),
            json({{"model", "qwen-max"},
                  {"max_tokens", 200},
                  {"messages", json::array({{{"role", "user"},
                                              {"content", "研究背景:\n" + kPlanBody +
                                                              "\n\n用户追问:多少钱?\n\n为回答这个追问,给出 1-2 个最有用的搜索词。"
                                                              "只输出一行 JSON:{\"queries\": [\"...\"]}"}}})}})
                .dump());
  ASSERT_EQ(env.bocha.request_count(), 2u);
  EXPECT_EQ(env.bocha.requests()[0].body, R"({"query":"q1","summary":true,"count":6})");
  EXPECT_EQ(env.bocha.requests()[1].body, R"({"query":"","summary":true,"count":6})");
  EXPECT_EQ(env.tavily.request_count(), 0u);

  const json answer = env.chat_body(1);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"model", "max_tokens", "messages"}));
  EXPECT_EQ(answer["max_tokens"], 2048);
  EXPECT_EQ(answer["messages"][0].dump(),
            json({{"role", "system"}, {"content", providers::chat_system_prompt()}}).dump());
  std::string hits_text;
  for (int i : {1, 2, 3, 4, 5, 6, 10, 11, 12})
    hits_text += "- [T" + std::to_string(i) + "](https://h/" + std::to_string(i) + ")\n  S\n";
  hits_text.pop_back();
  EXPECT_EQ(answer["messages"][1]["content"], kContext + "\n\n刚才联网搜索到的结果:\n" + hits_text);
}

TEST(ChatDispatch, CompatibleRouteFallbacksAndFailures) {
  {  // Prose instead of JSON: one search with the question's first 40 characters; Tavily alone.
    Compatible env;
    env.search_keys("", "t-key");
    env.chat.push(fake::Reply::json(chat_reply("我会搜索价格", 1, 1)));
    env.chat.push(fake::Reply::json(chat_reply("答", 1, 1)));
    env.tavily.push(fake::Reply::json(tavily_reply({})));
    auto r = ask();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->searches, 1u);
    EXPECT_EQ(r->model, "qwen-max+tavily");
    EXPECT_EQ(env.tavily.requests().at(0).body, R"({"query":"多少钱?","max_results":6})");
    EXPECT_TRUE(env.chat_body(1)["messages"][1]["content"].get<std::string>().ends_with(
        "刚才联网搜索到的结果:\n(这次搜索没有结果,如果答不了就直说)"));
  }
  {  // Every search failing: the search failure text, no answer step.
    Compatible env;
    env.chat.push(fake::Reply::json(chat_reply("{\"queries\": [\"a\", \"b\"]}", 1, 1)));
    env.bocha.push(fake::Reply::text("<html>502</html>"));
    env.bocha.push(fake::Reply::text("<html>503</html>"));
    auto r = ask();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("联网搜索失败(bocha):parse response: ")) << r.error();
    EXPECT_NE(r.error().find(";parse response: "), std::string::npos) << r.error();
    EXPECT_EQ(env.chat.request_count(), 1u);
  }
  {  // One failing, one with hits: the failure leaves no trace.
    Compatible env;
    env.chat.push(fake::Reply::json(chat_reply("{\"queries\": [\"a\", \"b\"]}", 1, 1)));
    env.chat.push(fake::Reply::json(chat_reply("答", 1, 1)));
    env.bocha.push(fake::Reply::text("<html>502</html>"));
    env.bocha.push(fake::Reply::json(bocha_reply(hits(1, 1))));
    auto r = ask();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->markdown, "答");
  }
}

TEST(ChatDispatch, KeySignalsComeFirst) {
  Env env;
  struct Case {
    config::ProviderCfg engine;
    std::string bocha;
    std::string error;
  } cases[] = {
      {test_env::provider("anthropic", "", "", ""), "", "NEED_RESEARCH_KEY:Anthropic:研究引擎是 Anthropic,还没填 Anthropic API key"},
      {test_env::provider("gemini", "", " ", ""), "", "NEED_RESEARCH_KEY:Gemini:研究引擎是 Gemini,还没填它的 API key(分类用的 key 不通用)"},
      {test_env::provider("openai_compat", "https://x", "k", "m"), "",
       "NEED_SEARCH_KEY:深度研究要联网搜索,还没配搜索 key(博查或 Tavily 任填一个)"},
  };
  for (const auto& c : cases) {
    env.research_engine(c.engine);
    env.search_keys(c.bocha, "");
    auto r = ask();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(env.total_requests(), 0u);
}
