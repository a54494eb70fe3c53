// Automatic research: what is queued, the batch on its worker (native and
// script engines), its counters and log lines, the notification, and a plan
// written meanwhile left alone. The batch outlives the command, so these
// tests run it in this process and wait for the status to say it ended.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/fsx.hpp"
#include "research/auto.hpp"
#include "research/research_env.hpp"
#include "lib/background.hpp"
#include "support/invoke.hpp"

using namespace research_env;
using testing_support::invoke;

namespace {

struct Auto : Env {
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-auto"};
  Auto() {
    test_env::edit_config([&](config::AppConfig& c) {
      c.py_bin = "/bin/sh";
      c.scripts_dir = home.path() + "/scripts";
    });
  }
  // A classified screenshot with its image in the vault's attachments.
  void shot(const std::string& uuid) const {
    home.write("vault/attachments/" + uuid + ".png", *fsx::read_file(test_env::fixture("tiny.png")));
  }
  void cache(const json& entries) const { home.write(".veskshots/classifications.json", entries.dump()); }
  std::string plan(const std::string& uuid) const { return vault() + "/.plans/" + uuid + ".md"; }
  std::string log() const { return fsx::read_file(home.data_dir() + "/debug.log").value_or(""); }
  // Log lines of the automatic research, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string text = log();
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl - at);
      if (line.starts_with("[auto-research")) out.push_back(line);
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }
  void notify_script() const {
    home.write("digest/scripts/feishu_notify.py", "printf '%s|' \"$@\" > \"$HOME/notified\"\n");
  }
  size_t start() const {
    auto a = invoke("auto_research_all");
    EXPECT_TRUE(a.ok) << a.error();
    return a.value.value("queued", size_t{99});
  }
  // Waits for the batch's worker to end.
  json finished() const {
    bg::wait_idle();
    return invoke("get_auto_research_status").value;
  }
};

json tool_entry(const std::string& caption, const json& extra = json::object()) {
  json e = {{"category", "tool"}, {"caption", caption}, {"error", nullptr}};
  for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
  return e;
}

std::string answer_reply(const std::string& title) {
  return messages_reply(json::array({text_block("## 是什么\n" + title + "\n```meta\n{\"title\":\"" + title + "\"}\n```")}));
}

}  // namespace

TEST(AutoResearch, QueuesOnlyWaitingToolShotsAndCountsTheBatch) {
  Auto env;
  for (const char* id : {"aaaaaaaa-1", "bbbbbbbb-2", "cccccccc-3", "Tl", "nocap", "blank", "sens", "err", "planned"})
    env.shot(id);
  env.cache({
      {"aaaaaaaa-1", tool_entry(" 第一个 ")},
      {"Tl", {{"category", "Tool"}, {"caption", "x"}}},
      {"nocap", {{"category", "tool"}}},
      {"blank", tool_entry(" \u3000 ")},
      {"sens", tool_entry("x", {{"is_sensitive", true}})},
      {"err", tool_entry("x", {{"error", "API 429"}})},
      {"planned", tool_entry("x")},
      {"bbbbbbbb-2", tool_entry("第二个", {{"is_sensitive", "true"}})},
      {"no-image", tool_entry("x")},
      {"../esc", tool_entry("x")},
      {"cccccccc-3", {{"category", "tool"}, {"caption", "第三个"}}},
  });
  env.home.write("vault/.plans/planned.md", "old plan");
  env.notify_script();
  // The second research fails.
  int n = 0;
  env.anth.on("POST", "/", [&](const fake::RawRequest&) {
    return ++n == 2 ? fake::Reply::json(R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})", 529)
                    : fake::Reply::json(answer_reply("T" + std::to_string(n)));
  });

  EXPECT_EQ(env.start(), 3u);
  const json status = env.finished();
  EXPECT_EQ(status.dump(), R"({"running":false,"total":3,"done":2,"failed":1})");
  EXPECT_EQ(env.lines(), (std::vector<std::string>{
                             "[auto-research] no-image skip: no thumb",
                             "[auto-research] ../esc skip: no thumb",
                             "[auto-research] queuing 3 items",
                             "[auto-research] aaaaaaaa ok (1/3)",
                             "[auto-research:native] bbbbbbbb error: API overloaded_error: busy",
                             "[auto-research] cccccccc ok (2/3)",
                             "[auto-research] DONE ok=2 fail=1",
                         }));
  EXPECT_EQ(env.home.read("notified"), "--text|✨ VeskShots 自动研究完成 · 成功 2 条 · 失败 1 条 · 打开 VeskOS 看 todo widget|");
  // Every request asks with the smaller model; the plans are the plan notes.
  for (const auto& r : env.anth.requests()) EXPECT_EQ(json::parse(r.body)["model"], "claude-haiku-4-5-20251001");
  const std::string first = *fsx::read_file(env.plan("aaaaaaaa-1"));
  EXPECT_TRUE(first.starts_with("---\nuuid: \"aaaaaaaa-1\"\n")) << first;
  EXPECT_TRUE(first.ends_with("title: \"T1\"\nmodel: \"claude-haiku-4-5-20251001\"\ntokens_in: 11\ntokens_out: 7\n"
                              "searches: 0\n---\n\n## 是什么\nT1"))
      << first;
  EXPECT_EQ(testing_support::file_mode(env.plan("aaaaaaaa-1")), 0600u);  // the user's research: owner-only
  EXPECT_FALSE(fsx::exists(env.plan("bbbbbbbb-2")));
  EXPECT_TRUE(fsx::exists(env.plan("cccccccc-3")));
  EXPECT_EQ(*fsx::read_file(env.plan("planned")), "old plan");

  // The failed one waits for the next batch; nothing else does.
  env.home.write("notified", "");
  EXPECT_EQ(env.start(), 1u);
  EXPECT_EQ(env.finished().dump(), R"({"running":false,"total":1,"done":1,"failed":0})");
  EXPECT_TRUE(fsx::exists(env.plan("bbbbbbbb-2")));
  EXPECT_EQ(env.start(), 0u);
  EXPECT_EQ(invoke("get_auto_research_status").value.dump(), R"({"running":false,"total":1,"done":1,"failed":0})");
}

TEST(AutoResearch, APlanWrittenMeanwhileIsLeftAlone) {
  Auto env;
  env.shot("U1");
  env.shot("U2");
  env.cache({{"U1", tool_entry("one")}, {"U2", tool_entry("two")}});
  // While the engine works on U1, a manual run writes its plan (with a turn).
  int n = 0;
  env.anth.on("POST", "/", [&](const fake::RawRequest&) {
    if (++n == 1) env.home.write("vault/.plans/U1.md", "manual plan\n\n## 追问\n\n### 问:q\n\nA\n");
    return fake::Reply::json(answer_reply("auto"));
  });
  EXPECT_EQ(env.start(), 2u);
  EXPECT_EQ(env.finished().dump(), R"({"running":false,"total":2,"done":2,"failed":0})");
  EXPECT_EQ(*fsx::read_file(env.plan("U1")), "manual plan\n\n## 追问\n\n### 问:q\n\nA\n");
  EXPECT_TRUE(fsx::read_file(env.plan("U2"))->ends_with("## 是什么\nauto"));
  EXPECT_EQ(env.lines(), (std::vector<std::string>{
                             "[auto-research] queuing 2 items",
                             "[auto-research] U1 skip: newer plan already there",
                             "[auto-research] U2 ok (2/2)",
                             "[auto-research] DONE ok=2 fail=0",
                         }));
}

TEST(AutoResearch, ASecondStartWhileRunningStartsNothing) {
  Auto env;
  env.shot("U1");
  env.cache({{"U1", tool_entry("one")}});
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  env.anth.on("POST", "/", [&](const fake::RawRequest&) {
    std::unique_lock<std::mutex> g(mu);
    entered = true;
    cv.notify_all();
    cv.wait(g, [&] { return release; });
    return fake::Reply::json(answer_reply("x"));
  });
  EXPECT_EQ(env.start(), 1u);
  {
    // The batch is inside its engine call.
    std::unique_lock<std::mutex> g(mu);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(60), [&] { return entered; }));
  }
  EXPECT_EQ(env.start(), 0u);
  EXPECT_EQ(invoke("get_auto_research_status").value.dump(), R"({"running":true,"total":1,"done":0,"failed":0})");
  {
    std::lock_guard<std::mutex> g(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(env.finished().dump(), R"({"running":false,"total":1,"done":1,"failed":0})");
  EXPECT_EQ(env.lines(), (std::vector<std::string>{
                             "[auto-research] queuing 1 items",
                             "[auto-research] queuing 1 items",
                             "[auto-research] already running, skip",
                             "[auto-research] U1 ok (1/1)",
                             "[auto-research] DONE ok=1 fail=0",
                         }));
}

TEST(AutoResearch, ScriptEngine) {
  Auto env;
  test_env::edit_config([](config::AppConfig& c) { c.engine = "python"; });
  for (const char* id : {"exit1", "prose", "refused", "good"}) env.shot(id);
  env.cache({{"exit1", tool_entry("a")}, {"prose", tool_entry("b")}, {"refused", tool_entry(" c ")},
             {"good", tool_entry("d")}});
  // Research keys are not needed on the script engine.
  ScopedEnv keyless{"ANTHROPIC_API_KEY", std::nullopt};
  env.home.write("scripts/research_one.py",
                 "in=$(cat)\n"
                 "case \"$in\" in\n"
                 "  *exit1*) echo '{\"ok\":true,\"markdown\":\"m\"}'; echo 'first' >&2; echo 'last words' >&2; exit 3 ;;\n"
                 "  *prose*) echo 'starting'; echo '{\"ok\":true}' ;;\n"
                 "  *refused*) printf '%s' \"$in\" > \"$HOME/request.json\"; echo '{\"ok\":false,\"error\":\"no luck\"}'; echo 'why' >&2 ;;\n"
                 "  *) echo '{\"ok\":true,\"markdown\":\"## 脚本写的\"}' ;;\n"
                 "esac\n");
  EXPECT_EQ(env.start(), 4u);
  EXPECT_EQ(env.finished().dump(), R"({"running":false,"total":4,"done":1,"failed":3})");
  EXPECT_EQ(env.lines(), (std::vector<std::string>{
                             "[auto-research] queuing 4 items",
                             "[auto-research] exit1 fail: last words",
                             "[auto-research] prose parse stdout fail: starting",
                             "[auto-research] prose fail: ",
                             "[auto-research] refused py error: no luck",
                             "[auto-research] refused fail: why",
                             "[auto-research] good ok (1/4)",
                             "[auto-research] DONE ok=1 fail=3",
                         }));
  EXPECT_EQ(env.home.read("request.json"),
            R"({"uuid":"refused","path":")" + env.vault() + R"(/attachments/refused.png","caption":"c","model":"haiku"})");
  EXPECT_EQ(*fsx::read_file(env.plan("good")), "## 脚本写的");
  EXPECT_FALSE(fsx::exists(env.plan("exit1")));
  EXPECT_EQ(env.total_requests(), 0u);
}
