// The native video run through the headless command tool, in a process of
// its own: a fake transcription service on 127.0.0.1, a fake `claude`
// first on PATH (no Anthropic key), a fixed clock and no real pauses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "anthropic/anthropic.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "support/wire.hpp"
#include "video/classify.hpp"
#include "video/pipeline.hpp"
#include "video/run.hpp"
#include "video/run_state.hpp"

using testing_support::TempDir;
using testing_support::TempHome;
namespace fs = std::filesystem;

namespace {

// Each VideoRun test builds a World (temporary home, fake services, config), writes a links file
// and sometimes a state file, then runs the command tool as a child process. It checks the printed
// JSON, the files left in the home, the debug log and the requests the fake service received,
// since a submission is what costs money. State on disk carries over from one run to the next
// within a test, which is how resuming, retrying and killing are tried. The scaling test at the
// end calls the run in this process instead, so that it can count its bytes.
constexpr const char* kToday = "2025-06-02";
// The "at" stamp that VESKOS_NOW produces. The +0000 offset depends on TZ being UTC in options().
constexpr const char* kAt = "2025-06-02T03:04:05+0000";
// A model reply that parses as complete metadata. World installs it as the default answer, and
// meta_of parses the same text to build the expected card.
constexpr const char* kGood =
    R"({"category":"烹饪","caption":"做一道菜","why":"想学","projects":[{"name":"厨房","relevance":80,"prompt":"聊聊火候"}]})";
constexpr const char* kBusy = "另一条视频管道正在跑,本次跳过 —— 同时跑会把同一条链接提交两次,扣两次钱。";

// The links file the system creates, byte for byte.
const std::string kHeader =
    "# VeskShots 视频收件箱\n"
    "\n"
    "手机上看到想留的视频 → 分享 → 快捷指令把链接追加到本文件末尾。\n"
    "打开 VeskOS 时每条链接会变成一个视频节点,落进知识库的 `Videos/`。\n"
    "\n"
    "> 这个文件只是个信箱。追加到文件末尾(掉进「已处理」下面)也没关系 ——\n"
    "> 按「是不是 `- [x]` 记录行」认待办,不按位置。\n"
    "\n"
    "## 收件箱\n"
    "\n"
    "## 已处理\n";

// rc stays -1 until a child has finished, and value stays null unless it exited with 0.
struct Answer {
  int rc = -1;
  json value;
  std::string err;
};

// The transcription service: every submission gets the next task id; a
// query answers what the test set for that task (SUCCESS with a title line
// and a transcript by default), after `running` PROCESSING answers.
struct Service {
  fake::FakeServer server;
  // Both handlers take it. Tests set the fields below without it, so they do so while no command
  // is running.
  std::mutex mu;
  // Raised before use, so the first task is T1. Setting it back to 0 replays the same ids, and
  // with them the same entries of data.
  int next = 0;
  // One countdown shared by the whole service, not one per task.
  int running = 0;
  int hold_ms = 0;  // how long the service sits on a submission before it answers
  std::map<std::string, json> data;

  Service() {
    server.on("POST", "/vip/open-api/v1/video/extract", [this](const fake::RawRequest&) {
      std::lock_guard<std::mutex> g(mu);
      auto reply = fake::Reply::json(json{{"data", {{"taskId", "T" + std::to_string(++next)}}}}.dump());
      // The wait travels with the reply instead of being a sleep here, so mu is released before it
      // begins.
      reply.delay_ms = hold_ms;
      return reply;
    });
    server.on("GET", "/vip/open-api/v1/video/query", [this](const fake::RawRequest& r) {
      std::lock_guard<std::mutex> g(mu);
      // 7 is the length of "taskId=". The id is taken up to the end of the target, so it has to be
      // the last parameter.
      const std::string id = r.target.substr(r.target.find("taskId=") + 7);
      if (running > 0) {
        --running;
        return fake::Reply::json(R"({"data":{"status":"PROCESSING"}})");
      }
      auto it = data.find(id);
      const json d = it != data.end() ? it->second
                                      : json{{"status", "SUCCESS"}, {"content", "今天做饭!好吃 #美食"}, {"textContent", "正文"}};
      return fake::Reply::json(json{{"data", d}}.dump());
    });
  }
  // Matching the end of the path keeps the count independent of the endpoint's prefix.
  size_t count(const std::string& method, const std::string& path_end) const {
    size_t n = 0;
    for (const auto& r : server.requests()) {
      if (r.method == method && r.path.size() >= path_end.size() &&
          r.path.compare(r.path.size() - path_end.size(), path_end.size(), path_end) == 0) {
        ++n;
      }
    }
    return n;
  }
  size_t submissions() const { return count("POST", "/video/extract"); }
  // Submissions of one link.
  size_t submissions_of(const std::string& url) const {
    size_t n = 0;
    // The closing "&" stops a link from matching a longer one that starts with it, such as ".../1"
    // and ".../12". It also means workUrl must not be the last parameter.
    const std::string query = "workUrl=" + url_form(url) + "&";
    for (const auto& r : server.requests()) n += r.method == "POST" && r.target.find(query) != std::string::npos;
    return n;
  }
  static std::string url_form(const std::string& url) {
    std::string out;
    // unsigned char keeps c >> 4 within 0 to 15 for bytes above 127 as well. A colon, 0x3A,
    // becomes "%3A".
    for (unsigned char c : url) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') out += static_cast<char>(c);
      else out += "%" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
    }
    return out;
  }
  size_t queries() const { return count("GET", "/video/query"); }
};

// Members are built in the order declared: vault and links need home, and endpoint needs the
// server's port, so moving them above those would read objects not yet built.
struct World {
  TempHome home;
  TempDir bin;
  Service service;
  std::string vault = home.path() + "/vault";
  std::string links = home.path() + "/inbox/links.txt";
  // options() reads this at each launch, so a test can point it elsewhere after construction.
  std::string endpoint = service.server.url() + "/vip/open-api/v1";

  // `links_setting` clear: the links file is left at its default.
  explicit World(bool creds = true, bool links_setting = true) {
    if (!links_setting) links = home.path() + "/Documents/VeskShots/links.txt";
    // The child reads its settings from the same temporary home, so the config has to be in place
    // before the first command starts.
    testing_support::edit_config([&](config::AppConfig& c) {
      c.vault_dir = vault;
      if (links_setting) c.video_links_file = links;
      if (creds) {
        c.anytocopy_api_key = "k";
        c.anytocopy_api_secret = "s";
      }
    });
    // The coding-agent tool: answers what "reply" holds, notes where it ran.
    bin.write("claude",
              "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\npwd >> '" + bin.file("claude.cwd") + "'\ncat '" +
                  bin.file("reply") + "'\n",
              0755);
    // The script reads this file at each call, so a later reply() changes the next answer without
    // touching the script. A --version probe exits before the folder is noted, which leaves one
    // line in claude.cwd per real call.
    reply(kGood);
  }
  void reply(const std::string& text) const { bin.write("reply", text); }
  // Replaces the whole file. kHeader ends with the done heading, so body lands below it, and a
  // link found there shows that position does not matter. The substr turns the absolute path into
  // the relative one that home.write takes.
  void write_links(const std::string& body) const { home.write(links.substr(home.path().size() + 1), kHeader + body); }
  std::string data(const std::string& rel) const { return home.data_dir() + "/" + rel; }
  // A missing file reads as empty text here, but state() then throws when it parses it.
  std::string state_text() const { return fsx::read_file(data("video_inbox/state.json")).value_or(""); }
  json state() const { return json::parse(state_text()); }

  proc::Options options() const {
    proc::Options o;
    // The temporary bin folder comes first in PATH, so the fake is found before an installed tool.
    // The system folders stay because the script needs cat.
    o.env_set = {{"HOME", home.path()},
                 {"PATH", bin.path() + ":/usr/bin:/bin"},
                 {"VESKOS_ENDPOINT_ANYTOCOPY", endpoint},
                 {"VESKOS_VIDEO_PAUSE_MS", "0"},
                 {"VESKOS_NOW", "2025-06-02T03:04:05Z"},
                 {"TZ", "UTC"}};
    // A key inherited from the developer's shell would send classification to the real API instead
    // of the fake tool.
    o.env_unset = {"ANTHROPIC_API_KEY"};
    o.timeout = std::chrono::seconds(120);
    return o;
  }
  static std::vector<std::string> argv(const std::string& cmd, const json& args) {
    return {std::string(VESK_BUILD_DIR) + "/vesk-invoke", cmd, args.dump()};
  }
  // The command in a child of its own, killed (with its process group) when
  // the handle goes.
  std::unique_ptr<proc::LineChild> start(const std::string& cmd, const json& args = json::object()) const {
    std::string error;
    auto child = proc::LineChild::start(argv(cmd, args), error, options());
    EXPECT_TRUE(child) << error;
    return child;
  }

  Answer invoke(const std::string& cmd, const json& args = json::object()) const {
    auto r = proc::run(argv(cmd, args), options());
    Answer a;
    a.rc = r.exit_code;
    a.err = r.err;
    // A failed command prints no JSON to parse, so its message is left in err and value stays
    // null.
    if (r.exit_code == 0) a.value = json::parse(r.out);
    return a;
  }
  // For runs that must exit with 0. A blocked or busy run does too, and reports itself in the
  // JSON; tests of a failing exit call invoke.
  json run(const json& args = json::object()) const {
    auto a = invoke("video_inbox_process_native", args);
    EXPECT_EQ(a.rc, 0) << a.err;
    return a.value;
  }
  std::string debug_log() const { return fsx::read_file(data("debug.log")).value_or(""); }
};

// cards lists the cards this run wrote. A duplicate counts under ok and under duplicates but adds
// no card, so two links can give ok 2 with one path.
json outcome(unsigned ok, unsigned failed, unsigned skipped, unsigned dups, std::vector<std::string> cards,
             const json& blocked = nullptr, bool busy = false) {
  return json{{"ok", ok},       {"failed", failed}, {"skipped", skipped}, {"duplicates", dups},
              {"cards", cards}, {"blocked", blocked}, {"busy", busy}};
}

video_pipeline::VideoMeta meta_of(const std::string& reply, const std::string& title) {
  // The result is used unchecked, so reply must be one that parses.
  return *anthropic::parse_video_meta(reply, title);
}

}  // namespace

TEST(VideoRun, CredentialsFirstThenAMissingLinksFileGetsItsHeader) {
  {
    // No credentials: the run still exits with 0 and gives the reason in blocked.
    World w(false);
    EXPECT_EQ(w.run().dump(),
              outcome(0, 0, 0, 0, {}, "没有 anytocopy 凭据 —— 设置 › 应用管理 › 视频收件箱 里填 API Key 与 Secret").dump());
    EXPECT_FALSE(fsx::exists(w.links));  // not even looked at
  }
  // A fresh home with the links file at its default: the first run makes
  // it (with its folders) where the README says, and a link appended to it
  // becomes a card.
  World w(true, false);
  EXPECT_EQ(w.run({{"limit", 3}}).dump(), outcome(0, 0, 0, 0, {}).dump());
  EXPECT_EQ(fsx::read_file(w.home.path() + "/Documents/VeskShots/links.txt").value_or(""), kHeader);
  EXPECT_NE(w.debug_log().find("[video_inbox:native] ✅ 没有新链接,收工。\n"), std::string::npos);
  // An empty inbox costs no request to the service.
  EXPECT_EQ(w.service.server.request_count(), 0u);
  w.write_links("https://v.douyin.com/first/\n");
  EXPECT_EQ(w.run({{"limit", 3}}).dump(), outcome(1, 0, 0, 0, {w.vault + "/Videos/2025-06-02-今天做饭.md"}).dump());
}

TEST(VideoRun, OneLinkBecomesOneCardAndIsPaidForOnce) {
  World w;
  const std::string url = "https://v.douyin.com/abc/";
  w.write_links("[2025-06-01 09:30] 【阿明的作品】 " + url + " 复制此链接\n");
  w.service.running = 1;  // one PROCESSING answer before the result: the pause is the hook's

  const std::string card = w.vault + "/Videos/2025-06-02-今天做饭.md";
  const std::string transcript = w.data("video_transcripts/2025-06-02-今天做饭.txt");
  EXPECT_EQ(w.run().dump(), outcome(1, 0, 0, 0, {card}).dump());

  // The saved text has a block for the title line and one for the transcript. The card's title,
  // 今天做饭, is the part of that line before the exclamation mark.
  const std::string text = "【标题文案】\n今天做饭!好吃 #美食\n\n【视频文稿】\n正文";
  EXPECT_EQ(fsx::read_file(transcript).value_or(""), "来源: " + url + "\n\n" + text);
  // The expected card comes from the real renderer, so this checks which values the run hands it:
  // the author and stamp taken from the link's line, the transcript path and the parsed reply.
  EXPECT_EQ(fsx::read_file(card).value_or(""),
            video_pipeline::render_seed_card(kToday, "今天做饭", url, transcript, text, meta_of(kGood, "今天做饭"), "阿明",
                                             "2025-06-01 09:30"));
  json entry = json::object();
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{{"status", "ok"},
                                                                            {"card", card},
                                                                            {"title", "今天做饭"},
                                                                            {"author", "阿明"},
                                                                            {"saved_at", "2025-06-01 09:30"},
                                                                            {"transcript", transcript},
                                                                            {"at", kAt}}) {
    entry[k] = v;
  }
  json expected = json::object();
  expected["urls"][url] = entry;
  // Compared as text, so the two-space layout and the absence of a final newline count too.
  EXPECT_EQ(w.state_text(), expected.dump(2));
  EXPECT_EQ(w.service.submissions(), 1u);
  // One PROCESSING answer, then the SUCCESS.
  EXPECT_EQ(w.service.queries(), 2u);
  EXPECT_FALSE(fsx::exists(w.data("video_inbox/progress.json")));
  // The tool ran in a private folder of its own, gone afterwards.
  const std::string cwd = fsx::read_file(w.bin.file("claude.cwd")).value_or("");
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd.rfind((fs::temp_directory_path() / "veskshots-vinbox-").string(), 0), 0u) << cwd;
  // pwd ends its line with a newline, which has to go before the path is looked up.
  EXPECT_FALSE(fs::exists(cwd.substr(0, cwd.size() - 1)));
  const std::string log = w.debug_log();
  for (const std::string& line : {"[1/1] " + url, std::string("  [anytocopy] submitted task=T1"),
                                  std::string("  🌱 2025-06-02-今天做饭.md"), std::string("✅ 新处理 1 条 · ❌ 失败 0 条")}) {
    EXPECT_NE(log.find("[video_inbox:native] " + line + "\n"), std::string::npos) << line;
  }

  // The second run finds nothing new: no second payment.
  EXPECT_EQ(w.run().dump(), outcome(0, 0, 0, 0, {}).dump());
  EXPECT_EQ(w.service.submissions(), 1u);
}

TEST(VideoRun, AnUnreachableServiceSkipsEveryLinkAndChangesNoState) {
  World w;
  w.endpoint = "http://127.0.0.1:1/vip/open-api/v1";  // nothing listens there
  // Compact on purpose: the run saves state with indentation, so even a rewrite with equal content
  // would fail the byte comparison below.
  const std::string before = R"({"urls":{"https://old/1":{"status":"ok"}}})";
  w.home.write(".veskshots/video_inbox/state.json", before);
  w.write_links("https://a.example/1\nhttps://a.example/2 https://a.example/3\n");
  const json out = w.run();
  // Failing to connect counts the links as skipped, not failed. No state is recorded for them, so
  // a later run can take them up again.
  EXPECT_EQ(out["skipped"], 3);
  EXPECT_EQ(out["ok"], 0);
  EXPECT_EQ(out["failed"], 0);
  const std::string blocked = out["blocked"];
  EXPECT_EQ(blocked.rfind("连不上 anytocopy:", 0), 0u) << blocked;
  const std::string tail = "。3 条链接留在收件箱,没有扣费";
  EXPECT_EQ(blocked.substr(blocked.size() - tail.size()), tail);
  EXPECT_EQ(w.state_text(), before);
  EXPECT_NE(w.debug_log().find(" —— 本轮收手,3 条留在收件箱\n"), std::string::npos);
}

TEST(VideoRun, AResumedTaskIsQueriedNotSubmittedAgain) {
  World w;
  const std::string url = "https://v.douyin.com/old/";
  // The padded id " 77 " has to reach the query as 77.
  w.home.write(".veskshots/video_inbox/state.json",
               json{{"urls", {{url, {{"status", "submitted"}, {"task_id", " 77 "}, {"at", "x"}}}}}}.dump());
  // The links file names no link, so the work comes from the state alone.
  w.write_links("");
  const json out = w.run();
  EXPECT_EQ(out["ok"], 1) << out.dump();
  EXPECT_EQ(w.service.submissions(), 0u);
  ASSERT_EQ(w.service.queries(), 1u);
  // Being the first request on record, this query had no submission before it.
  EXPECT_EQ(w.service.server.requests()[0].target, "/vip/open-api/v1/video/query?taskId=77");
  const std::string log = w.debug_log();
  EXPECT_NE(log.find("↻ 上次中途退出留下 1 条已提交的任务,先续查\n"), std::string::npos);
  EXPECT_NE(log.find("  ↻ 上次已提交,续查 task=77(不重新提交)\n"), std::string::npos);
  // The link itself is its line: no author, no saved-at stamp.
  EXPECT_EQ(w.state()["urls"][url]["author"], "");
  EXPECT_EQ(w.state()["urls"][url]["saved_at"], "");
}

TEST(VideoRun, BadModelOutputTwiceFailsAndALaterRetryReclassifiesForFree) {
  World w;
  const std::string url = "https://v.douyin.com/x/";
  w.write_links(url + "\n");
  w.reply("抱歉,我做不到");
  const json out = w.run();
  EXPECT_EQ(out.dump(), outcome(0, 1, 0, 0, {}).dump());
  // Taken from the parser itself, so the test does not repeat its wording. The fake gives the same
  // answer to both attempts, which is why one error text appears twice in the combined message.
  const std::string first = anthropic::parse_video_meta("抱歉,我做不到", "").error();
  const std::string error = first + "(重问一次后仍然不行;第一次:" + first + ")";
  const std::string transcript = w.data("video_transcripts/2025-06-02-今天做饭.txt");
  json failed = json::object();
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"status", "failed"}, {"stage", "classify"}, {"error", error}, {"title", "今天做饭"}, {"transcript", transcript}, {"at", kAt}}) {
    failed[k] = v;
  }
  EXPECT_EQ(w.state()["urls"][url].dump(), failed.dump());
  EXPECT_NE(w.debug_log().find("  ❌ 分类失败:" + error + "\n"), std::string::npos);
  auto status = w.invoke("video_inbox_status");
  EXPECT_EQ(status.value["failed"][0]["stage"], "classify");

  // Without retryFailed the list names nothing; with it, only that link is
  // classified again from its saved transcript, with no request to the service.
  const size_t requests = w.service.server.request_count();
  w.reply(kGood);
  EXPECT_EQ(w.run({{"retryOnly", {url}}}).dump(), outcome(0, 0, 0, 0, {}).dump());
  // A null limit is accepted like an absent one.
  const json retried = w.run({{"retryFailed", true}, {"retryOnly", {url}}, {"limit", nullptr}});
  EXPECT_EQ(retried.dump(), outcome(1, 0, 0, 0, {w.vault + "/Videos/2025-06-02-今天做饭.md"}).dump());
  EXPECT_EQ(w.service.server.request_count(), requests);
  EXPECT_NE(w.debug_log().find("  ↻ 转译稿还在,只重跑分类\n"), std::string::npos);
  EXPECT_EQ(w.state()["urls"][url]["status"], "ok");
}

// A retry the card offers as free (a failure at "classify") never submits
// the link again: a transcript that was never stored, or is gone by the
// retry, puts the link back at the transcription stage, whose retry the
// card offers as charged.
TEST(VideoRun, ARetryOfferedAsFreeNeverPays) {
  struct Case {
    std::string name;
    // before runs ahead of the first run, between after that run has failed and ahead of the first
    // retry.
    std::function<void(const World&)> before, between;
    std::vector<std::string> stages;  // of the failed item, retry after retry
    std::string error;                // the end of the last failure's text
  };
  const std::string transcript = "video_transcripts/2025-06-02-今天做饭.txt";
  // In the first case the transcripts folder is a link into /proc, where no file can be created
  // whatever the user's rights, so only storing the transcript fails. The data folder must exist
  // before the link can be made in it. The second case lets the transcript be stored and deletes
  // it afterwards.
  const std::vector<Case> cases = {
      {"transcript never stored",
       [](const World& w) {
         ASSERT_TRUE(fsx::create_dirs(w.home.data_dir()));
         fs::create_directory_symlink("/proc/self/fdinfo", w.data("video_transcripts"));
       },
       [](const World& w) { fs::remove(w.data("video_transcripts")); },
       {"transcribe"},
       " —— 转译稿没存下来,重试要重新提交转译"},
      {"transcript gone before the retry", [](const World&) {}, [&](const World& w) { fs::remove(w.data(transcript)); },
       {"classify", "transcribe"},
       " 读不回来了,这次没有重新提交;再点重试会重新提交转译,按条计费"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string url = "https://v.douyin.com/once/";
    w.write_links(url + "\n");
    c.before(w);
    w.reply("抱歉,我做不到");
    EXPECT_EQ(w.run()["failed"], 1);
    c.between(w);
    // From here the model answers well, so a further failure can come only from the missing
    // transcript.
    w.reply(kGood);
    std::string error;
    // Case one goes straight from "transcribe" to a paid retry. Case two starts at "classify": its
    // first retry pays nothing and moves the link to "transcribe", and the second retry pays. Both
    // end with two submissions.
    for (const auto& stage : c.stages) {
      const json failed = w.invoke("video_inbox_status").value["failed"];
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0]["stage"], stage);
      // Overwritten at each stage, so the check after the loop sees the last failure's text.
      error = failed[0]["error"];
      const size_t paid = w.service.submissions();
      w.run({{"retryFailed", true}, {"retryOnly", {url}}});
      if (stage == "classify") {
        EXPECT_EQ(w.service.submissions(), paid) << "a free retry paid";
      }
    }
    EXPECT_TRUE(error.ends_with(c.error)) << error;
    EXPECT_EQ(w.state()["urls"][url]["status"], "ok");
    EXPECT_EQ(w.service.submissions(), 2u);  // the first, and the retry offered as charged
  }
}

TEST(VideoRun, ALockHeldByAnotherProcessAnswersBusy) {
  World w;
  w.write_links("https://a.example/1\n");
  ASSERT_TRUE(fsx::create_dirs(w.data("video_inbox")));
  std::string error;
  // The lock is held by flock in a separate process, as another pipeline would hold it. The -n
  // makes flock give up at once if the lock is taken, and the handle ends the holder with the
  // test.
  auto holder = proc::LineChild::start(
      {"flock", "-n", w.data("video_inbox/pipeline.lock"), "-c", "echo held; exec sleep 120"}, error);
  ASSERT_TRUE(holder) << error;
  std::string line;
  // "held" is printed once the lock is taken. Starting the run before reading it would race with
  // the holder.
  ASSERT_EQ(holder->read_line(line, error), proc::LineChild::Read::Line);
  ASSERT_EQ(line, "held");
  // Busy is a normal answer with exit code 0, while ignoring a failed link under the same lock is
  // an error on stderr.
  EXPECT_EQ(w.run().dump(), outcome(0, 0, 0, 0, {}, kBusy, true).dump());
  EXPECT_NE(w.debug_log().find(std::string("[video_inbox:native] ⏳ ") + kBusy + "\n"), std::string::npos);
  EXPECT_EQ(w.invoke("video_inbox_ignore_failed", {{"urls", {"x"}}}).err, "视频管道正在跑,等它收工再试\n");
  EXPECT_EQ(w.service.server.request_count(), 0u);
}

TEST(VideoRun, AStateThatCannotBeReadBlocksTheRunAndIsNeverReplaced) {
  World w;
  w.write_links("https://a.example/1\n");
  const std::string path = w.data("video_inbox/state.json");
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string lead;
  };
  // The cases share one World, so their kept copies add up in one folder. "unreadable" has to come
  // last: it puts a directory where the file was, and the other cases could not write there.
  const std::vector<Case> cases = {
      {"damaged", [&] { w.home.write(".veskshots/video_inbox/state.json", "{\"urls\": {\"https://a.example/1\""); },
       "视频管道的状态文件 " + path + " 解析不了("},
      {"urls not an object", [&] { w.home.write(".veskshots/video_inbox/state.json", R"({"urls":[1,{}]})"); },
       "视频管道的状态文件 " + path + " 里的 urls 不是对象 —— "},
      // Keys of its own and no links: a run would drop them at its first save.
      {"no urls", [&] { w.home.write(".veskshots/video_inbox/state.json", R"({"other":1})"); },
       "视频管道的状态文件 " + path + " 里没有 urls 对象 —— "},
      {"unreadable", [&] { fs::remove(path); fs::create_directories(path); }, "读不了视频管道的状态文件 " + path + ":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // A directory has no text to compare, so its case checks only that the run is blocked.
    const std::string before = fs::is_directory(path) ? "" : *fsx::read_file(path);
    // The second round shows that the block lasts and that the same damaged file is not copied
    // again.
    for (int i = 0; i < 2; ++i) {
      const json out = w.run();
      EXPECT_EQ(out["ok"], 0);
      const std::string blocked = out["blocked"];
      EXPECT_EQ(blocked.rfind(c.lead, 0), 0u) << blocked;
      EXPECT_NE(blocked.find("本次不跑"), std::string::npos);
      // Ignoring a failure would save the state too, so it has to refuse as well.
      EXPECT_EQ(w.invoke("video_inbox_ignore_failed", {{"urls", {"https://a.example/1"}}}).rc, 1);
    }
    if (!fs::is_directory(path)) {
      EXPECT_EQ(*fsx::read_file(path), before);
    }
    EXPECT_EQ(w.service.server.request_count(), 0u);
  }
  // Each damaged file was kept aside once, not once per run.
  int copies = 0;
  for (const auto& e : fs::directory_iterator(w.data("video_inbox"))) {
    copies += e.path().filename().string().rfind("state.json.bad-", 0) == 0;
  }
  // Three damaged files with two runs each give three copies, not six. The directory gives none.
  EXPECT_EQ(copies, 3);
}

TEST(VideoRun, UntitledVideosOfOneDayGetCardsAndTranscriptsOfTheirOwn) {
  World w;
  // With no "content" there is no title line, so the card falls back to 无标题. Ids follow the order
  // of submission: T1 is the first link, T2 the second.
  w.service.data["T1"] = {{"status", "SUCCESS"}, {"textContent", "第一条"}};
  w.service.data["T2"] = {{"status", "SUCCESS"}, {"textContent", "第二条"}};
  w.write_links("https://a.example/1\nhttps://a.example/2\n");
  const json out = w.run();
  // The shared fallback title is not treated as a duplicate: the second video gets a "-2" name for
  // its card and its transcript.
  EXPECT_EQ(out.dump(), outcome(2, 0, 0, 0, {w.vault + "/Videos/2025-06-02-无标题.md", w.vault + "/Videos/2025-06-02-无标题-2.md"}).dump());
  EXPECT_EQ(*fsx::read_file(w.data("video_transcripts/2025-06-02-无标题.txt")), "来源: https://a.example/1\n\n【视频文稿】\n第一条");
  EXPECT_EQ(*fsx::read_file(w.data("video_transcripts/2025-06-02-无标题-2.txt")), "来源: https://a.example/2\n\n【视频文稿】\n第二条");
  EXPECT_EQ(w.state()["urls"]["https://a.example/2"]["transcript"], w.data("video_transcripts/2025-06-02-无标题-2.txt"));
}

TEST(VideoRun, ASecondVideoOfTheSameTitleIsADuplicate) {
  World w;
  w.write_links("https://a.example/1 https://a.example/2\n");
  // Both links are handled with a limit of 0, so zero does not mean "none".
  const json out = w.run({{"limit", 0}});
  EXPECT_EQ(out.dump(), outcome(2, 0, 0, 1, {w.vault + "/Videos/2025-06-02-今天做饭.md"}).dump());
  const json second = w.state()["urls"]["https://a.example/2"];
  EXPECT_EQ(second["status"], "ok");
  EXPECT_EQ(second["duplicate_of"], "2025-06-02-今天做饭.md");
  // One classification: the duplicate needs none.
  const std::string cwd = fsx::read_file(w.bin.file("claude.cwd")).value_or("");
  // The fake tool writes one line per classification, so the newlines count the calls.
  EXPECT_EQ(std::count(cwd.begin(), cwd.end(), '\n'), 1);
}

TEST(VideoRun, AKillWhileTheServiceHoldsASubmissionListsTheLinkAsFailedAndNeverPaysTwice) {
  World w;
  const std::string held = "https://v.douyin.com/held/", next = "https://v.douyin.com/next/";
  w.write_links(held + "\n" + next + "\n");
  // Long enough for the child to be still waiting for its answer when it is killed.
  w.service.hold_ms = 60000;
  {
    auto child = w.start("video_inbox_process_native");
    // The request has arrived, so the service may already have charged for it. For the next run to
    // know this, the link must have been recorded on disk before the request was sent.
    ASSERT_TRUE(w.service.server.wait_for_requests(1, 60000));
  }  // killed after the request arrived, before the service answered
  // Without this the second run would wait a minute for its own submission.
  w.service.hold_ms = 0;
  const json out = w.run();
  // Only the second link is worked on. The interrupted one is listed as failed in the state, but
  // this run's failed count stays 0.
  EXPECT_EQ(out.dump(), outcome(1, 0, 0, 0, {w.vault + "/Videos/2025-06-02-今天做饭.md"}).dump());
  EXPECT_EQ(w.service.submissions_of(held), 1u);
  EXPECT_EQ(w.service.submissions_of(next), 1u);
  EXPECT_FALSE(fsx::exists(w.data("video_inbox/state.journal")));
  const json entry = w.state()["urls"][held];
  EXPECT_EQ(entry["status"], "failed");
  EXPECT_EQ(entry["stage"], "transcribe");
  EXPECT_EQ(entry["error"], video_run::kInterrupted);
  const json status = w.invoke("video_inbox_status").value;
  ASSERT_EQ(status["failed"].size(), 1u);
  EXPECT_EQ(status["failed"][0]["url"], held);

  // Retried knowingly, it is submitted again.
  EXPECT_EQ(w.run({{"retryFailed", true}})["ok"], 1);
  // The retry is a second charge, made because retryFailed asked for it.
  EXPECT_EQ(w.service.submissions_of(held), 2u);
}

TEST(VideoRun, ALinksFileThatIsNotTextIsOneErrorForTheRunAndTheStatus) {
  World w;
  // The bytes ff and fe never occur in UTF-8. The space after them also ends the hex escape, which
  // would otherwise take in any hex digits that follow.
  w.home.write("inbox/links.txt", "## 收件箱\n\xff\xfe https://a.example/1\n");
  const std::string error = "读不到收件箱文件 " + w.links + ":stream did not contain valid UTF-8";
  const Answer run = w.invoke("video_inbox_process_native");
  EXPECT_EQ(run.rc, 1);
  EXPECT_EQ(run.err, error + "\n");
  // The run exits with 1 for this file, but the status still answers and carries the same text in
  // links_error.
  EXPECT_EQ(w.invoke("video_inbox_status").value,
            (json{{"pending", 0}, {"failed", json::array()}, {"links_error", error}}));
}

namespace {

// Bytes this thread has read and written through system calls so far.
uint64_t thread_io_bytes() {
  const std::string text = fsx::read_file("/proc/thread-self/io").value_or("");
  uint64_t total = 0;
  for (const char* key : {"rchar: ", "wchar: "}) {
    const size_t at = text.find(key);
    // stoull stops at the end of the line, so the number needs no cutting out.
    if (at != std::string::npos) total += std::stoull(text.substr(at + std::strlen(key)));
  }
  return total;
}

}  // namespace

// The run in this process against the service fake and a fake of the model:
// the bytes it reads and writes for each further link are the same with 3,000
// links in the state as with 10 (the state file is not read, parsed and
// written again for every link). Counting bytes leaves out how busy the
// machine is; the difference of two runs leaves out the work done once per run.
TEST(VideoRunScaling, EachLinkCostsTheSameHoweverManyLinksTheStateHolds) {
  Service service;
  // The model is faked over HTTP here. With an API key set the run calls this endpoint rather than
  // a tool in a child process, whose bytes this thread's counters would miss.
  service.server.on("POST", "/v1/messages", [](const fake::RawRequest&) {
    return fake::Reply::json(wire::text_message(kGood, "end_turn", anthropic::kSonnet).dump());
  });
  // Titles must differ, or later videos would count as duplicates and skip classification. The
  // fixed width of four digits keeps the texts equally long for each task.
  for (int i = 1; i <= 200; ++i) {
    char title[32];
    std::snprintf(title, sizeof title, "视频%04d", i);
    service.data["T" + std::to_string(i)] = {{"status", "SUCCESS"}, {"content", title}, {"textContent", "正文"}};
  }
  testing_support::ScopedEnv e1("VESKOS_ENDPOINT_ANYTOCOPY", service.server.url() + "/vip/open-api/v1");
  testing_support::ScopedEnv e2("VESKOS_ENDPOINT_ANTHROPIC", service.server.url());
  testing_support::ScopedEnv e3("ANTHROPIC_API_KEY", "sk-test");
  testing_support::ScopedEnv e4("VESKOS_VIDEO_PAUSE_MS", "0");

  auto bytes_for = [&](size_t known, size_t fresh) -> uint64_t {
    // A new home per measurement, so no cards or state from an earlier one change the count.
    TempHome home;
    testing_support::edit_config([&](config::AppConfig& c) {
      c.vault_dir = home.path() + "/vault";
      c.video_links_file = home.path() + "/links.txt";
      c.anytocopy_api_key = "k";
      c.anytocopy_api_secret = "s";
    });
    json state = json::object();
    json& urls = state["urls"] = json::object();
    // These entries are settled and their links are not in the links file, so they add size to the
    // state but no work.
    for (size_t i = 0; i < known; ++i) {
      const std::string n = std::to_string(i);
      urls["https://v.douyin.com/old" + n + "/"] = {{"status", "ok"},
                                                    {"card", home.path() + "/vault/Videos/2025-01-01-旧视频" + n + ".md"},
                                                    {"title", "旧视频" + n},
                                                    {"author", ""},
                                                    {"saved_at", ""},
                                                    {"transcript", home.path() + "/t/2025-01-01-旧视频" + n + ".txt"},
                                                    {"at", kAt}};
    }
    home.write(".veskshots/video_inbox/state.json", state.dump(2));
    std::string links = kHeader;
    for (size_t i = 0; i < fresh; ++i) links += "https://v.douyin.com/new" + std::to_string(i) + "/\n";
    home.write("links.txt", links);
    // Each measurement starts again at T1 and so gets the same titles and transcripts.
    service.next = 0;
    // Read after the setup, so writing the large state file is not counted.
    const uint64_t before = thread_io_bytes();
    auto out = video_run::run(std::nullopt, false, {}, kToday, [](const std::string&) {});
    const uint64_t used = thread_io_bytes() - before;
    // A run that failed or skipped links would do less work and make the byte count meaningless.
    EXPECT_TRUE(out && out->ok == fresh && out->failed == 0) << (out ? out->to_json().dump() : out.error());
    return used;
  };
  auto per_link = [&](size_t known) {
    const uint64_t few = bytes_for(known, 8), more = bytes_for(known, 24);
    // If a run costs F plus c for each link, then (F + 24c) - (F + 8c) is 16c, and dividing by 16
    // leaves c. Loading the state once belongs to F and cancels out.
    return static_cast<double>(more - few) / 16;
  };
  const double small = per_link(10), large = per_link(3000);
  // The larger state has 300 times the entries, so going through it again for each link would far
  // exceed this bound. The 1.5 leaves room for small differences.
  EXPECT_LT(large, small * 1.5) << "bytes per link: " << small << " with 10 links in the state, " << large
                                << " with 3,000";
}
