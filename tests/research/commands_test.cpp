// The research commands through the headless tool against fake services:
// region research, the follow-up chat, the hand-off text and the start of
// automatic research, with their notes byte for byte and their error texts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/time.h>

#include <filesystem>

#include "lib/fsx.hpp"
#include "research/research_env.hpp"
#include "research/run.hpp"

using namespace research_env;

namespace {

constexpr int64_t k2026_03_01_noon = 1772366400;
const std::string kKey = "sk-ant-secret-7788";

struct Tool : Env {
  ScopedEnv key{"ANTHROPIC_API_KEY", kKey};
  std::string shot = vault() + "/attachments/U1.png";
  Tool() {
    auto bytes = fsx::read_file(test_env::fixture("tiny.png"));
    EXPECT_TRUE(fsx::create_dirs(vault() + "/attachments"));
    EXPECT_TRUE(fsx::write_atomic(shot, *bytes, 0644));
    timeval tv[2] = {{static_cast<time_t>(k2026_03_01_noon), 0}, {static_cast<time_t>(k2026_03_01_noon), 0}};
    ::utimes(shot.c_str(), tv);
  }
  std::string plan(const std::string& uuid) const { return vault() + "/.plans/" + uuid + ".md"; }
  std::string region_plan(const std::string& uuid, const std::string& id) const {
    return vault() + "/.plans/regions/" + uuid + "--" + id + ".md";
  }
  std::string read(const std::string& path) const { return fsx::read_file(path).value_or("<none>"); }
  void write(const std::string& path, const std::string& text) const {
    EXPECT_TRUE(fsx::create_dirs(path.substr(0, path.rfind('/'))));
    EXPECT_TRUE(fsx::write_atomic(path, text, 0644));
  }
  std::string log() const { return fsx::read_file(home.data_dir() + "/debug.log").value_or(""); }
  void add_region(const std::string& uuid, double x, double y, double w, double h) {
    auto r = tool("add_region", {{"uuid", uuid}, {"x", x}, {"y", y}, {"w", w}, {"h", h}});
    ASSERT_EQ(r.exit, 0) << r.err;
  }
  json content_of(size_t request) const { return json::parse(anth.requests().at(request).body)["messages"][0]["content"]; }
  bool crops_left() const {
    auto dir = home.data_dir() + "/tmp-regions";
    return fsx::is_dir(dir) && !std::filesystem::is_empty(dir);
  }
};

// Width and height of the PNG inside a Messages image block.
std::pair<uint32_t, uint32_t> png_size(const json& block) {
  const std::string b64 = block["source"]["data"];
  std::string raw(b64.size(), '\0');
  EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()), reinterpret_cast<const unsigned char*>(b64.data()),
                  static_cast<int>(b64.size()));
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(raw[at])) << 24) | (uint32_t(uint8_t(raw[at + 1])) << 16) |
           (uint32_t(uint8_t(raw[at + 2])) << 8) | uint32_t(uint8_t(raw[at + 3]));
  };
  return {be32(16), be32(20)};
}

const std::string kRegionNote =
    "---\n"
    "uuid: \"U1\"\n"
    "region: \"r1\"\n"
    "region_box: [0.1000, 0.2000, 0.5000, 0.2500]\n"
    "shot_at: \"2026-03-01\"\n"
    "researched_at: \"2026-03-05\"\n"
    "title: \"Vesk\"\n"
    "entities:\n  - \"A\"\n  - \"B\"\n  - \"C\"\n"
    "links:\n  - \"https://vesk.example\"\n"
    "model: \"claude-haiku-4-5-20251001\"\n"
    "tokens_in: 11\n"
    "tokens_out: 7\n"
    "searches: 0\n"
    "---\n\n"
    "## 是什么\n一个工具。";

std::string record(const std::string& markdown, bool cached) {
  json j = json::object();
  j["ok"] = true;
  j["markdown"] = markdown;
  j["error"] = nullptr;
  j["cached"] = cached;
  j["tokens_in"] = cached ? json(nullptr) : json(11);
  j["tokens_out"] = cached ? json(nullptr) : json(7);
  j["searches"] = cached ? json(nullptr) : json(0);
  j["model"] = cached ? json(nullptr) : json("claude-haiku-4-5-20251001");
  return j.dump() + "\n";
}

std::string failed(const std::string& error) {
  return R"({"ok":false,"markdown":null,"error":)" + json(error).dump() +
         R"(,"cached":false,"tokens_in":null,"tokens_out":null,"searches":null,"model":null})" + "\n";
}

}  // namespace

TEST(ResearchRegion, ResearchesTheCropAndKeepsTheRegionPlan) {
  Tool env;
  env.add_region("U1", 0.1, 0.2, 0.5, 0.25);
  env.anth.push(fake::Reply::json(messages_reply(json::array({text_block(kAnswer)}))));
  const json args = {{"uuid", "U1"}, {"id", "r1"}, {"path", env.shot}};

  auto first = tool("research_region", args);
  ASSERT_EQ(first.exit, 0) << first.err;
  EXPECT_EQ(first.out, record(kRegionNote, false));
  EXPECT_EQ(env.read(env.region_plan("U1", "r1")), kRegionNote);
  EXPECT_FALSE(env.crops_left());
  // The whole screenshot, then the region cut out of it (60 x 20 of 120 x 80), then the region ask.
  const json content = env.content_of(0);
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(png_size(content[0]), std::make_pair(120u, 80u));
  EXPECT_EQ(content[1]["source"]["media_type"], "image/png");
  EXPECT_EQ(png_size(content[1]), std::make_pair(60u, 20u));
  EXPECT_EQ(content[2]["text"], anthropic::kResearchRegionAsk);
  EXPECT_EQ(json::parse(env.anth.requests()[0].body)["model"], "claude-haiku-4-5-20251001");

  // Cached: no request, whatever the engine.
  test_env::edit_config([](config::AppConfig& c) { c.engine = "python"; });
  auto cached = tool("research_region", args);
  EXPECT_EQ(cached.out, record(kRegionNote, true));
  EXPECT_EQ(env.anth.request_count(), 1u);

  // Forced on the script engine: refused, and no crop is made.
  auto refused = tool("research_region", {{"uuid", "U1"}, {"id", "r1"}, {"path", env.shot}, {"force", true}});
  EXPECT_EQ(refused.out, failed("框选研究只支持内置引擎;设置里的引擎是 python 逃生门时用不了"));
  EXPECT_FALSE(env.crops_left());

  // Forced again on the built-in engine: the follow-up turns stay at the end.
  test_env::edit_config([](config::AppConfig& c) { c.engine = "native"; });
  const std::string turns = "\n## 追问\n\n### 问:q\n\nA\n";
  env.write(env.region_plan("U1", "r1"), kRegionNote + "\n" + turns);
  env.anth.push(fake::Reply::json(messages_reply(json::array({text_block(kAnswer)}))));
  auto forced = tool("research_region", {{"uuid", "U1"}, {"id", "r1"}, {"path", env.shot}, {"force", true},
                                          {"model", "sonnet"}});
  ASSERT_EQ(forced.exit, 0) << forced.err;
  std::string resonnet = kRegionNote;
  resonnet.replace(resonnet.find("claude-haiku-4-5-20251001"), 25, "claude-sonnet-4-6");
  EXPECT_EQ(env.read(env.region_plan("U1", "r1")), resonnet + "\n" + turns);
  EXPECT_EQ(forced.value()["markdown"], resonnet + "\n" + turns);
}

TEST(ResearchRegion, RefusalsAndFailures) {
  Tool env;
  env.add_region("U1", 0.1, 0.2, 0.5, 0.25);
  env.write(env.region_plan("U1", "r7"), "a plan without a region");
  struct Case {
    json args;
    std::string error;
  } errors[] = {
      {{{"uuid", "U1"}, {"id", "r7"}, {"path", env.shot}}, "没找到框 r7"},
      {{{"uuid", ""}, {"id", "r1"}, {"path", env.shot}}, "uuid 不合法:"},
      {{{"uuid", "U1"}, {"id", "../r1"}, {"path", env.shot}}, "框 id 不合法:../r1"},
  };
  for (const auto& c : errors) {
    auto r = tool("research_region", c.args);
    EXPECT_EQ(r.exit, 1) << c.args;
    EXPECT_EQ(r.error(), c.error);
  }

  // An error answer without the error object (a bare refusal) is a failure,
  // never an empty plan that would be cached.
  env.anth.push(fake::Reply::json(R"({"detail":"Unauthorized"})", 401));
  auto bare = tool("research_region", {{"uuid", "U1"}, {"id", "r1"}, {"path", env.shot}});
  EXPECT_EQ(bare.out, failed(R"(HTTP 401: {"detail":"Unauthorized"})"));
  EXPECT_FALSE(fsx::exists(env.region_plan("U1", "r1")));
  env.anth.push(fake::Reply::json(R"({"detail":"Unauthorized"})", 401));
  auto whole = tool("research_one", {{"uuid", "U1"}, {"path", env.shot}});
  EXPECT_EQ(whole.out, failed(R"(HTTP 401: {"detail":"Unauthorized"})"));
  EXPECT_FALSE(fsx::exists(env.plan("U1")));

  // The service's own error text, the key masked; a missing image; no crop left behind.
  env.anth.push(fake::Reply::json(
      R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key )" + kKey + "\"}}", 401));
  auto rejected = tool("research_region", {{"uuid", "U1"}, {"id", "r1"}, {"path", env.shot}});
  EXPECT_EQ(rejected.out, failed("API authentication_error: invalid x-api-key ****7788"));
  env.add_region("U2", 0.1, 0.1, 0.5, 0.5);
  auto no_image = tool("research_region", {{"uuid", "U2"}, {"id", "r1"}, {"path", env.vault() + "/gone.png"}});
  EXPECT_EQ(no_image.exit, 0);
  EXPECT_TRUE(no_image.value()["error"].get<std::string>().starts_with("sips 读不了图片尺寸:")) << no_image.out;
  EXPECT_FALSE(env.crops_left());
  EXPECT_EQ(env.log().find(kKey), std::string::npos);

  ScopedEnv none{"ANTHROPIC_API_KEY", std::nullopt};
  auto keyless = tool("research_region", {{"uuid", "U1"}, {"id", "r1"}, {"path", env.shot}});
  EXPECT_EQ(keyless.out, failed("NEED_RESEARCH_KEY:Anthropic:研究引擎是 Anthropic,还没填 Anthropic API key"));
  EXPECT_FALSE(env.crops_left());
}

// Identifiers that are not plain names, and screenshot paths that are not
// images, are refused before anything is paid for, read or written.
TEST(ResearchInput, RefusedBeforeARequest) {
  Tool env;
  env.add_region("U1", 0.1, 0.2, 0.5, 0.25);
  env.home.write("notes.txt", "root:x:0:0:root:/root:/bin/bash\n");
  const std::string text = env.home.path() + "/notes.txt";
  const std::string not_image = "不是图片文件,没有拿去研究:" + text;
  struct Case {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"research_one", {{"uuid", "a/b"}, {"path", env.shot}, {"force", true}}, "截图 id 不合法:\"a/b\""},
      {"research_one", {{"uuid", "U9"}, {"path", text}, {"force", true}}, not_image},
      {"research_region", {{"uuid", "a/b"}, {"id", "r1"}, {"path", env.shot}}, "uuid 不合法:a/b"},
      {"research_region", {{"uuid", "U1"}, {"id", "r 1"}, {"path", env.shot}}, "框 id 不合法:r 1"},
      {"research_region", {{"uuid", "U1"}, {"id", "r1"}, {"path", text}, {"force", true}}, not_image},
      {"research_chat", {{"uuid", "a.b"}, {"path", env.shot}, {"question", "q"}}, "uuid 不合法:a.b"},
      {"research_chat", {{"uuid", "U1"}, {"path", text}, {"question", "q"}}, not_image},
      {"research_chat", {{"uuid", "U1"}, {"region", "r1"}, {"path", text}, {"question", "q"}}, not_image},
      {"add_region", {{"uuid", "a/b"}, {"x", 0.1}, {"y", 0.1}, {"w", 0.2}, {"h", 0.2}}, "uuid 不合法:a/b"},
      {"list_regions", {{"uuid", "U1.json"}}, "uuid 不合法:U1.json"},
  };
  env.write(env.plan("U1"), "---\nuuid: \"U1\"\n---\n\n## 是什么\nx\n");
  env.write(env.region_plan("U1", "r1"), "---\nuuid: \"U1\"\n---\n\n## 是什么\ny\n");
  for (const auto& c : cases) {
    auto r = tool(c.command, c.args);
    EXPECT_EQ(r.exit, 1) << c.command << " " << c.args << ": " << r.out;
    EXPECT_EQ(r.error(), c.error) << c.command << " " << c.args;
  }
  EXPECT_EQ(env.total_requests(), 0u);
  EXPECT_FALSE(fsx::exists(env.plan("a_b")));
  EXPECT_FALSE(env.crops_left());
  // The index commands look no such identifier up.
  env.write(env.plan("a_b"), "a plan under the safe name");
  EXPECT_EQ(tool("get_research_content", {{"uuid", "a/b"}}).value()["basics"], nullptr);
  EXPECT_EQ(tool("get_research_status_batch", {{"uuids", {"a/b"}}}).value()["a/b"]["has_basics"], false);
}

TEST(ResearchChat, AppendsTurnsToTheWholeShotAndRegionPlans) {
  Tool env;
  const std::string plan = "---\nuuid: \"U1\"\nmodel: \"m\"\n---\n\n## 是什么\n一个工具。\n";
  env.write(env.plan("U1"), plan);
  env.anth.push(fake::Reply::json(messages_reply(json::array({
      text_block("我查一下。"),
      {{"type", "server_tool_use"}, {"name", "web_search"}, {"id", "s1"}},
      {{"type", "web_search_tool_result"}, {"content", json::array()}},
      text_block("价格是 199 元。\n## 细节\n按月付"),
  }))));
  auto first = tool("research_chat", {{"uuid", "U1"}, {"region", nullptr}, {"path", env.shot},
                                      {"question", "  多少\n 钱? "}, {"model", nullptr}});
  ASSERT_EQ(first.exit, 0) << first.err;
  const std::string after_one = "---\nuuid: \"U1\"\nmodel: \"m\"\n---\n\n## 是什么\n一个工具。\n\n## 追问\n\n"
                                "### 问:多少 钱?\n\n价格是 199 元。\n**细节**\n按月付\n";
  EXPECT_EQ(env.read(env.plan("U1")), after_one);
  EXPECT_EQ(testing_support::file_mode(env.plan("U1")), 0600u);  // the user's research: owner-only
  EXPECT_EQ(first.out, json({{"markdown", after_one},
                             {"tokens_in", 11},
                             {"tokens_out", 7},
                             {"searches", 1},
                             {"model", "claude-haiku-4-5-20251001"}})
                               .dump() +
                           "\n");
  json content = env.content_of(0);
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[1]["text"], "之前的研究和追问记录:\n\n## 是什么\n一个工具。\n\n\n---\n\n新问题:多少\n 钱?");

  // The view may hold a path the filing has moved away from: the screenshot's image is found.
  env.anth.push(fake::Reply::json(messages_reply(json::array({text_block("按年更便宜")}))));
  auto second = tool("research_chat", {{"uuid", "U1"}, {"path", env.home.path() + "/imports/U1.png"}, {"question", "按年呢"}});
  ASSERT_EQ(second.exit, 0) << second.err;
  EXPECT_EQ(env.read(env.plan("U1")), after_one + "\n### 问:按年呢\n\n按年更便宜\n");
  EXPECT_EQ(png_size(env.content_of(1)[0]), std::make_pair(120u, 80u));

  // A region: its own plan, the crop after the screenshot, the region note first.
  env.add_region("U1", 0.5, 0.5, 0.5, 0.5);
  env.write(env.region_plan("U1", "r1"), kRegionNote);
  env.anth.push(fake::Reply::json(messages_reply(json::array({text_block("框里是标志")}))));
  auto region = tool("research_chat", {{"uuid", "U1"}, {"region", "r1"}, {"path", env.shot}, {"question", "这是什么"}});
  ASSERT_EQ(region.exit, 0) << region.err;
  EXPECT_EQ(env.read(env.region_plan("U1", "r1")), kRegionNote + "\n\n## 追问\n\n### 问:这是什么\n\n框里是标志\n");
  content = env.content_of(2);
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(png_size(content[1]), std::make_pair(60u, 40u));
  EXPECT_TRUE(content[2]["text"].get<std::string>().starts_with(
      "图片:第一张是整张截图(只作上下文),第二张是用户框选的局部,研究和追问都围绕框选这块。\n\n之前的研究和追问记录:\n\n## 是什么"));
  EXPECT_FALSE(env.crops_left());
}

TEST(ResearchChat, ErrorTexts) {
  Tool env;
  const std::string plan = "---\nuuid: \"U1\"\n---\n\n## 是什么\nx\n";
  env.write(env.plan("U1"), plan);
  env.add_region("U1", 0.1, 0.1, 0.5, 0.5);
  auto ask = [&](const json& extra) {
    json a = {{"uuid", "U1"}, {"path", env.shot}, {"question", "为什么"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = it.value();
    return tool("research_chat", a);
  };
  env.anth.push(fake::Reply::json(messages_reply(json::array())));
  env.anth.push(fake::Reply::json(
      R"({"type":"error","error":{"type":"authentication_error","message":"bad key )" + kKey + "\"}}", 401));
  struct Case {
    json extra;
    std::string error;
  } cases[] = {
      {{{"question", " \n\u3000"}}, "问题是空的"},
      {{{"uuid", "../U1"}}, "uuid 不合法:../U1"},
      {{{"uuid", "U2"}}, "还没有研究结果,先跑一次研究再追问"},
      {{{"region", "r9"}}, "没找到框 r9"},
      {{{"region", "r1"}}, "还没有研究结果,先跑一次研究再追问"},
      {json::object(), "引擎没有给出回答(返回为空)"},
      {json::object(), "API authentication_error: bad key ****7788"},
  };
  for (const auto& c : cases) {
    auto r = ask(c.extra);
    EXPECT_EQ(r.exit, 1) << c.extra;
    EXPECT_EQ(r.error(), c.error) << c.extra;
  }
  EXPECT_EQ(env.anth.request_count(), 2u);
  EXPECT_EQ(env.read(env.plan("U1")), plan);
  EXPECT_FALSE(env.crops_left());

  test_env::edit_config([](config::AppConfig& c) { c.engine = "python"; });
  EXPECT_EQ(ask(json::object()).error(), "追问只支持内置引擎;设置里的引擎是 python 逃生门时用不了");
  test_env::edit_config([](config::AppConfig& c) { c.engine = "Python"; });
  ScopedEnv none{"ANTHROPIC_API_KEY", std::nullopt};
  EXPECT_EQ(ask(json::object()).error(), "NEED_RESEARCH_KEY:Anthropic:研究引擎是 Anthropic,还没填 Anthropic API key");
  EXPECT_EQ(env.log().find(kKey), std::string::npos);
  EXPECT_EQ(env.read(env.plan("U1")), plan);
}

TEST(StartResearch, SeedText) {
  Tool env;
  env.home.write(".veskshots/classifications.json",
                 json{{"U1", {{"caption", "一个工具 "}, {"user_note", "  想试试\n第二行  "}}},
                      {"U2", {{"caption", 5}}}}
                     .dump());
  env.write(env.plan("U1"), "---\nuuid: \"U1\"\n---\n\n## 是什么\n一个工具。\n\n## 追问\n\n### 问:q\n\nA\n\n");
  auto r = tool("start_research", {{"uuid", "U1"}});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string want =
      "# 深聊这张截图\n\n我想跟你深入聊一张截图,弄懂它,最后把成文落到 `wiki/Research/<slug>.md`。\n\n## 截图\n\n"
      "- **绝对路径**:`" + env.shot + "`\n- **caption**:一个工具 \n- **uuid**:`U1`\n\n"
      "请先 Read 这个图片文件看一眼实际内容,然后用 2-3 句话告诉我你认为这是什么、为什么我可能在乎,\n"
      "问我想从哪个角度搞懂。\n## 我对它的想法\n\n> 想试试\n第二行\n"
      "\n## 已跑过的基础研究(供你参考)\n\n## 是什么\n一个工具。\n\n## 追问\n\n### 问:q\n\nA\n"
      "\n## 对话规则\n\n- 进入对话,直到我说\"成文吧\"为止\n"
      "- 成文写到 `" + env.vault() + "/wiki/Research/<slug>.md`,frontmatter 参考同目录里已有文件\n"
      "- frontmatter 必须含 `uuid_list: [U1]`、`title`、`slug`、`status: done`、`done_at`、`seed_caption`、`seed_note`、`tags`、`entities`\n"
      "- 文中关键概念用 `[[...]]` Obsidian 双链\n- 写完告诉我 slug,我去 Obsidian 里看\n";
  EXPECT_EQ(r.value(), want);
  EXPECT_NE(env.log().find("[start_research] uuid=U1 payload built (" + std::to_string(want.size()) +
                           " bytes) — frontend will write clipboard\n"),
            std::string::npos);

  // No note, no plan, no image: the placeholder, and the rules right after the question.
  auto bare = tool("start_research", {{"uuid", "U2"}});
  const std::string text = bare.value();
  EXPECT_NE(text.find("- **绝对路径**:`(找不到原图,uuid 是上面那个)`\n- **caption**:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("问我想从哪个角度搞懂。\n## 对话规则\n"), std::string::npos) << text;

  auto missing = tool("start_research", {{"uuid", "U9"}});
  EXPECT_EQ(missing.exit, 1);
  EXPECT_EQ(missing.error(), "uuid U9 不在 classify cache 里");
}

TEST(AutoResearchCommand, StartAndStatusThroughTheTool) {
  Tool env;
  EXPECT_EQ(tool("get_auto_research_status").out, "{\"running\":false,\"total\":0,\"done\":0,\"failed\":0}\n");
  // Nothing waits: nothing starts, nothing is logged.
  auto none = tool("auto_research_all");
  EXPECT_EQ(none.out, "{\"queued\":0}\n");
  EXPECT_EQ(env.log(), "");
  // The missing key is the command's error, before anything is queued.
  env.home.write(".veskshots/classifications.json", json{{"U1", {{"category", "tool"}, {"caption", "x"}}}}.dump());
  ScopedEnv keyless{"ANTHROPIC_API_KEY", std::nullopt};
  auto refused = tool("auto_research_all");
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.error(), "NEED_RESEARCH_KEY:Anthropic:研究引擎是 Anthropic,还没填 Anthropic API key");
  env.research_engine(test_env::provider("openai_compat", env.chat.url(), "k", "m"));
  EXPECT_EQ(tool("auto_research_all").error(),
            "NEED_SEARCH_KEY:深度研究要联网搜索,还没配搜索 key(博查或 Tavily 任填一个)");
  EXPECT_EQ(env.log().find("queuing"), std::string::npos);
  EXPECT_EQ(env.total_requests(), 0u);
}
