// The seed cards read back, their status line and transcript, the progress
// reader, the links-file time and the iCloud refresh, and the commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "clock/clock.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "video/inbox.hpp"
#include "video/pipeline.hpp"

using testing_support::ScopedEnv;
using testing_support::invoke;
using testing_support::TempHome;

namespace {

// A temporary home whose config names a vault inside it. The member order matters: dir is built
// from home.path(), so home must be declared first. Tests that write no card start without the
// Videos and inbox folders.
struct Vault {
  TempHome home;
  std::string dir = home.path() + "/vault";
  Vault() {
    testing_support::edit_config([&](config::AppConfig& c) { c.vault_dir = dir; });
  }
  // Takes a path relative to the vault and returns the absolute one, which is the form the
  // functions under test expect.
  std::string card(const std::string& rel, const std::string& text) const {
    home.write("vault/" + rel, text);
    return dir + "/" + rel;
  }
};

// The extra text goes in just before the closing ---, so it must be made of whole lines, each with
// its own line feed.
std::string seed_text(const std::string& status, const std::string& extra = "") {
  return "---\ntype: video-seed\nstatus: " + status + "\ncreated: 2025-06-01\n" + extra + "---\n\n# t\n";
}

// Sets access and modification time together, to the microsecond. The ASSERT inside a helper
// leaves only the helper, so a failure is recorded but the calling test runs on.
void set_mtime(const std::string& path, std::chrono::system_clock::time_point t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = us / 1000000;
  tv[0].tv_usec = tv[1].tv_usec = us % 1000000;
  ASSERT_EQ(::utimes(path.c_str(), tv), 0);
}

// Keeps the order of the list, which the ordering test compares directly.
std::vector<std::string> titles(const std::vector<video_inbox::VideoSeed>& seeds) {
  std::vector<std::string> out;
  for (auto& s : seeds) out.push_back(s.title);
  return out;
}

}  // namespace

TEST(Seeds, ReadsTheCardTheRunWrites) {
  Vault v;
  // The quotes in the caption and the unsorted projects are there to test the round trip: the
  // writer must escape what the reader unescapes, and P1 and P3, both 40, must keep their order
  // behind P2.
  video_pipeline::VideoMeta m{"生活", "说\"法\"", "因为", {{"P1", 40, "a"}, {"P2", 90, "b"}, {"P3", 40, "c"}}};
  const std::string text = video_pipeline::render_seed_card("2025-06-01", "标题", "https://x/1", "/t/a.txt", "稿", m,
                                                            "阿明", "2025-06-01 09:30");
  const std::string path = v.card("Videos/2025-06-01-a-b.md", text);
  auto seeds = video_inbox::list_seeds();
  ASSERT_TRUE(seeds) << seeds.error();
  ASSERT_EQ(seeds->size(), 1u);
  // The title comes from the file name without its date prefix and extension, so it reads "a-b"
  // although the card was rendered with another title.
  EXPECT_EQ(seeds->at(0).to_json(), json::parse(R"({"file_path":")" + path + R"(","title":"a-b","status":"ready",
      "created":"2025-06-01","category":"生活","caption":"说\"法\"","why":"因为","author":"阿明",
      "source_url":"https://x/1","transcript_file":"/t/a.txt",
      "projects":[{"name":"P2","relevance":90,"prompt":"b"},{"name":"P1","relevance":40,"prompt":"a"},
                  {"name":"P3","relevance":40,"prompt":"c"}],
      "saved_at":"2025-06-01 09:30"})"));
  EXPECT_EQ(*video_inbox::transcript(path), "稿");
}

TEST(Seeds, WhichFilesAreSeedsAndTitles) {
  Vault v;
  // The title field in the front matter is not used; this card is listed as "notes".
  v.card("Videos/notes.md", seed_text("ready", "title: 忽略\n"));
  // The date is cut off only when a hyphen follows it. This name therefore stays whole, while the
  // next one, "2025-06-01-", leaves an empty title and is still listed.
  v.card("Videos/2025-06-01.md", seed_text("ready"));
  v.card("Videos/2025-06-01-.md", seed_text("ready"));
  // The extension is compared with its letter case, so .MD is no card. The two cards after it fail
  // for their content: one has another type, the other has text before the opening ---.
  v.card("Videos/UPPER.MD", seed_text("ready"));
  v.card("Videos/other.md", "---\ntype: note\nstatus: ready\n---\n");
  v.card("Videos/late.md", "x\n---\ntype: video-seed\n---\n");
  // The quoted type is unquoted before it is compared, and front matter that is never closed is
  // still read. This card also shows that inbox is searched along with Videos.
  v.card("inbox/quoted.md", "---\ntype: \"video-seed\"\nstatus: ready\ncreated: 2025-06-01\n");
  auto seeds = video_inbox::list_seeds();
  ASSERT_TRUE(seeds);
  auto t = titles(*seeds);
  // Sorted here because this test is about which files count, not about their order.
  std::sort(t.begin(), t.end());
  EXPECT_EQ(t, (std::vector<std::string>{"", "2025-06-01", "notes", "quoted"}));
}

TEST(Seeds, FrontMatterValuesAndProjectBlock) {
  Vault v;
  // Mixes CRLF and LF endings, since cards may be edited by hand. A value starts after the first
  // colon of its line, which keeps the later ones in the URL. A repeated prompt overwrites the
  // earlier one, the blank line ends the project block so that "Ignored" is not taken in, and keys
  // after it are still read. The status under the closing --- belongs to the body.
  const std::string path = v.card("Videos/x.md",
                                  "---\r\n"
                                  "type: video-seed\r\n"
                                  "caption: \"say \\\"hi\\\"\"\n"
                                  "why: 'single'\n"
                                  "author: \"open\n"
                                  "source_url: https://a/b?c=1:2\n"
                                  "projects:\n"
                                  "  - name: A\n"
                                  "    relevance: +7\n"
                                  "    prompt: p1\n"
                                  "    prompt: p2\n"
                                  "  - name: B\n"
                                  "    relevance: \"5\"\n"
                                  "  - name: C\n"
                                  "    relevance: -3\n"
                                  "  - name: D\n"
                                  "    relevance: 99999999999999999999\n"
                                  "\n"
                                  "  - name: Ignored\n"
                                  "status: talked\n"
                                  "---\n"
                                  "status: body\n");
  auto s = video_inbox::read_seed(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->caption, "say \"hi\"");
  EXPECT_EQ(s->why, "single");
  EXPECT_EQ(s->author, "open");
  EXPECT_EQ(s->source_url, "https://a/b?c=1:2");
  EXPECT_EQ(s->status, "talked");
  // The reader sorts by relevance: C is written third with -3 but is found last. D, whose number
  // does not fit in 64 bits, therefore lands between 0 and -3 and not at the top.
  ASSERT_EQ(s->projects.size(), 4u);
  EXPECT_EQ(s->projects[0].name, "A");
  EXPECT_EQ(s->projects[0].relevance, 7);
  EXPECT_EQ(s->projects[0].prompt, "p2");
  EXPECT_EQ(s->projects[1].name, "B");  // "5" quoted: 0
  EXPECT_EQ(s->projects[1].relevance, 0);
  EXPECT_EQ(s->projects[3].relevance, -3);
}

TEST(Seeds, Order) {
  Vault v;
  // Written b before a although both carry the same stamp, so the expected a, b must come from the
  // tie rule and not from the order of creation.
  v.card("Videos/2025-06-01-b.md", seed_text("ready", "saved_at: 2025-06-01 09:30\n"));
  v.card("Videos/2025-06-01-a.md", seed_text("ready", "saved_at: 2025-06-01 09:30\n"));
  v.card("Videos/2025-06-01-newer.md", seed_text("skipped", "saved_at: 2025-07-01 09:30\n"));
  // This has the latest stamp of all but no status, and must still come after every ready card.
  v.card("inbox/2025-06-01-nostatus.md", "---\ntype: video-seed\nsaved_at: 2025-08-01 00:00\n---\n");
  // Stamps are compared as text, so "09:30x" ranks above "09:30" and puts this card first among
  // the ready ones.
  v.card("Videos/2025-06-01-long.md", seed_text("ready", "saved_at: 2025-06-01 09:30x\n"));
  // No stamp: the file's own time decides, unless it lies on another day than `created`.
  const std::string old = v.card("Videos/2025-06-01-old.md", seed_text("ready"));
  set_mtime(old, std::chrono::system_clock::now() - std::chrono::hours(24 * 400));
  auto seeds = video_inbox::list_seeds();
  ASSERT_TRUE(seeds);
  // Ready cards come first, newest to oldest, and the others follow in the same newest-first
  // order: August without a status, then July skipped.
  EXPECT_EQ(titles(*seeds), (std::vector<std::string>{"long", "a", "b", "old", "nostatus", "newer"}));
  // The file time is 400 days back and does not match the created day, so the key falls to
  // midnight of that day.
  EXPECT_EQ(seeds->at(3).sort_key, "2025-06-01 00:00");

  // A card created today without a stamp sorts by its file's own time.
  const std::string today = vesk::clock::today_local();
  v.card("Videos/" + today + "-now.md", "---\ntype: video-seed\nstatus: ready\ncreated: " + today + "\n---\n");
  auto again = video_inbox::list_seeds();
  ASSERT_TRUE(again);
  for (const auto& s : *again) {
    if (s.title != "now") continue;
    // Sixteen characters is the length of "2025-06-01 09:30", the same shape as a stamp, so both
    // kinds of key compare correctly as text.
    EXPECT_EQ(s.sort_key.size(), 16u);
    EXPECT_EQ(s.sort_key.rfind(today + " ", 0), 0u) << s.sort_key;
  }
}

TEST(Seeds, FolderErrors) {
  Vault v;
  auto none = video_inbox::list_seeds();
  ASSERT_TRUE(none);
  // Folders that do not exist yet mean an empty inbox, not a failure.
  EXPECT_TRUE(none->empty());
  // Something that exists but cannot be listed is reported, with the folder named. Only the start
  // of the message is compared, because the rest is the system's wording.
  v.home.write("vault/Videos", "a file, not a folder");
  auto r = video_inbox::list_seeds();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("读视频目录 " + v.dir + "/Videos 失败:", 0), 0u) << r.error();
}

TEST(Seeds, Unquote) {
  // A complete double-quoted string is decoded with its escapes, and then its content is left
  // alone: "'both'" keeps its single quotes. Text that is not one complete string only loses
  // quotes at its ends, double ones before single ones, so ""'x'"" ends as x while the inner quote
  // in a" tail stays.
  const std::pair<std::string, std::string> cases[] = {
      {R"( "a \"b\" \u4e2d" )", "a \"b\" 中"}, {" 'x' ", "x"}, {"\"open", "open"}, {"\"a\" tail", "a\" tail"},
      {"plain: text", "plain: text"},        {"\"'both'\"", "'both'"}, {"\"\"'x'\"\"", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(video_inbox::unquote(in), out) << in;
}

TEST(Seeds, SetStatus) {
  Vault v;
  struct Case {
    std::string before, after;
  };
  // Only the first status line inside the front matter changes; the second and the one in the body
  // stay. The rewritten line loses its carriage return, and a card without a final line feed gains
  // one, even when its front matter is never closed.
  const Case cases[] = {
      {"---\nstatus: ready\r\nstatus: two\n---\nstatus: body\n", "---\nstatus: skipped\nstatus: two\n---\nstatus: body\n"},
      {"---\ntype: video-seed\nstatus: ready", "---\ntype: video-seed\nstatus: skipped\n"},
  };
  for (const auto& c : cases) {
    const std::string path = v.card("Videos/c.md", c.before);
    ASSERT_TRUE(video_inbox::set_status(path, "skipped"));
    EXPECT_EQ(*fsx::read_file(path), c.after);
  }
  // An indented status is not a top-level field, and one after the closing --- is body text. Both
  // must give an error and leave the file byte for byte as it was.
  for (const std::string& text : {std::string("---\n  status: ready\n---\n"), std::string("---\n---\nstatus: x\n")}) {
    const std::string path = v.card("Videos/d.md", text);
    EXPECT_EQ(video_inbox::set_status(path, "ready").error(), path + " 的 frontmatter 里没有 status 字段,没改");
    EXPECT_EQ(*fsx::read_file(path), text);
  }
  EXPECT_EQ(video_inbox::set_status(v.dir + "/Videos/none.md", "ready").error().rfind("read: ", 0), 0u);
}

TEST(Seeds, CommandsTouchOnlyCardsInTheVideoFolders) {
  Vault v;
  // All the cards share the same valid text, so a refusal can only come from where the file lies.
  const std::string text = seed_text("ready") + "\n## 转译全文\n\n稿\n";
  const std::string outside = v.card("notes/x.md", text);
  v.home.write("elsewhere/y.md", text);
  std::filesystem::create_directories(v.dir + "/Videos");
  std::filesystem::create_symlink(v.home.path() + "/elsewhere/y.md", v.dir + "/Videos/link.md");
  const std::string inbox = v.card("inbox/z.md", text);
  // Reading /dev/zero would never reach an end, so this link must be refused before its content is
  // read.
  std::filesystem::create_symlink("/dev/zero", v.dir + "/Videos/zero.md");
  // The place is judged after links and ".." are resolved: three of these paths begin with the
  // Videos folder and still lead out of it.
  for (const std::string& path :
       {outside, v.dir + "/Videos/link.md", v.dir + "/Videos/../notes/x.md", v.dir + "/Videos/zero.md"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(video_inbox::set_status(path, "skipped").error(), path + " 不在知识库的 Videos 或 inbox 目录里,没动它");
    EXPECT_EQ(video_inbox::transcript(path).error(), "读卡片失败:" + path + " 不在知识库的 Videos 或 inbox 目录里");
  }
  // Checked after the loop, so this covers the attempts through the link and through ".." as well
  // as the direct one.
  EXPECT_EQ(*fsx::read_file(outside), text);
  EXPECT_EQ(v.home.read("elsewhere/y.md"), text);
  ASSERT_TRUE(video_inbox::set_status(inbox, "talked"));
  EXPECT_EQ(*video_inbox::transcript(inbox), "稿");

  // A FIFO in the folder answers an error at once (no writer is waited for).
  ASSERT_EQ(::mkfifo((v.dir + "/Videos/pipe.md").c_str(), 0600), 0);
  EXPECT_EQ(video_inbox::transcript(v.dir + "/Videos/pipe.md").error(), "读卡片失败:not a regular file");
  EXPECT_EQ(video_inbox::set_status(v.dir + "/Videos/pipe.md", "ready").error(), "read: not a regular file");
  // One byte over the limit is enough for the refusal.
  v.home.write("vault/Videos/big.md", std::string(video_inbox::kMaxTextFile + 1, 'x'));
  EXPECT_EQ(video_inbox::transcript(v.dir + "/Videos/big.md").error().rfind("读卡片失败:file larger than", 0), 0u);
}

TEST(Seeds, Transcript) {
  Vault v;
  // Text on the heading line itself counts as part of the transcript, and a later heading does not
  // end it: the section runs to the end of the card, with only the outer blank space trimmed.
  const std::string path = v.card("Videos/t.md", "---\n---\n## 转译全文 尾巴\n\n正文\n\n## 另一节\n更多\n\n");
  EXPECT_EQ(*video_inbox::transcript(path), "尾巴\n\n正文\n\n## 另一节\n更多");
  // Line breaks in a title from the service do not start a heading of
  // their own: the card keeps the title on its one line.
  video_pipeline::VideoMeta meta{"其他", "说明", "理由", {}};
  const std::string card = video_pipeline::render_seed_card("2025-06-01", "标题\r\n## 转译全文\n假的", "", "", "真的正文",
                                                             meta, "", "");
  // Each line break becomes one space, CRLF included. Otherwise the title would plant a second
  // transcript heading above the real one.
  EXPECT_NE(card.find("\n# 标题 ## 转译全文 假的\n"), std::string::npos) << card;
  EXPECT_EQ(*video_inbox::transcript(v.card("Videos/2025-06-01-标题.md", card)), "真的正文");
  const std::string none = v.card("Videos/n.md", "---\n---\n正文\n");
  EXPECT_EQ(video_inbox::transcript(none).error(), "这张卡里没有「转译全文」一节");
  EXPECT_EQ(video_inbox::transcript(v.dir + "/Videos/missing.md").error().rfind("读卡片失败:", 0), 0u);
}

TEST(Seeds, PctEncode) {
  EXPECT_EQ(video_inbox::pct_encode("a b/c"), "a%20b%2Fc");
  // é is two bytes in UTF-8, and each byte is escaped with upper-case digits; the marks - . _ ~
  // stay as they are. The slash above is escaped too, because the result goes into a query value.
  EXPECT_EQ(video_inbox::pct_encode("é-._~"), "%C3%A9-._~");
}

TEST(Progress, StaleAfterSixHundredSeconds) {
  TempHome h;
  const std::string path = video_inbox::progress_file_path();
  EXPECT_EQ(path, h.path() + "/.veskshots/video_inbox/progress.json");
  EXPECT_EQ(invoke("video_inbox_progress").value, json());
  // Process 1 exists on a running system, so in these steps only the age and the content of the
  // file decide.
  h.write(".veskshots/video_inbox/progress.json", R"({"pid":1,"total":2})");
  // By the time the file is read its age is a little over 600 seconds, and it must still count.
  // The step with 601 is the first one that is too old.
  set_mtime(path, std::chrono::system_clock::now() - std::chrono::seconds(600));
  EXPECT_EQ(invoke("video_inbox_progress").value, json::parse(R"({"pid":1,"total":2})"));
  // A time in the future counts as fresh.
  set_mtime(path, std::chrono::system_clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(video_inbox::read_progress_file(path));
  h.write(".veskshots/video_inbox/progress.json", "{bad");
  // A fresh file that cannot be parsed gives no progress but stays on disk. Once it is stale it is
  // deleted, readable or not.
  EXPECT_FALSE(video_inbox::read_progress_file(path));
  EXPECT_TRUE(h.exists(".veskshots/video_inbox/progress.json"));
  set_mtime(path, std::chrono::system_clock::now() - std::chrono::seconds(601));
  EXPECT_FALSE(video_inbox::read_progress_file(path));
  EXPECT_FALSE(h.exists(".veskshots/video_inbox/progress.json"));
  // Fresh, but its writer is gone (killed): no progress either.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) std::_Exit(0);
  ::waitpid(gone, nullptr, 0);
  h.write(".veskshots/video_inbox/progress.json", R"({"pid":)" + std::to_string(gone) + R"(,"total":2})");
  EXPECT_FALSE(video_inbox::read_progress_file(path));
  EXPECT_FALSE(h.exists(".veskshots/video_inbox/progress.json"));
}

struct FakeBrctl {
  testing_support::TempDir bin;
  // Initialised from bin, so it must stay below it. The path member is filled last, once the fake
  // exists.
  std::string log = bin.file("brctl.log");
  std::unique_ptr<ScopedEnv> path;
  // `touch` set: the fake changes the file's time, like a fresh download.
  explicit FakeBrctl(bool touch) {
    bin.write("brctl",
              "#!/bin/sh\necho \"$@\" >> '" + log + "'\n" + (touch ? "touch -d '2030-01-01 00:00:00' \"$2\"\n" : ""),
              0755);
    path = std::make_unique<ScopedEnv>("PATH", bin.path() + ":/usr/bin:/bin");
  }
  // A log that was never written reads as empty, which is how a test shows that brctl was not
  // called.
  std::string calls() const { return fsx::read_file(log).value_or(""); }
};

TEST(LinksFile, MtimeCommand) {
  TempHome h;
  FakeBrctl brctl(false);
  testing_support::edit_config([&](config::AppConfig& c) { c.video_links_file = "~/links.txt"; });
  auto missing = invoke("video_inbox_links_mtime");
  EXPECT_FALSE(missing.ok);
  // The message carries only the file name, not the configured path.
  EXPECT_EQ(missing.error(), "stat links.txt: No such file or directory (os error 2)");
  // The download is requested even though the file is missing, and with the path exactly as
  // configured, tilde included.
  EXPECT_EQ(brctl.calls(), "download ~/links.txt\n");

  h.write("in.txt", "x");
  testing_support::edit_config([&](config::AppConfig& c) { c.video_links_file = h.path() + "/in.txt"; });
  set_mtime(h.path() + "/in.txt", std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000750)));
  auto ok = invoke("video_inbox_links_mtime");
  ASSERT_TRUE(ok.ok) << ok.error();
  // The time was set to 1700000000.75 seconds; the fraction is cut off, not rounded up.
  EXPECT_EQ(ok.value, 1700000000);
}

TEST(LinksFile, FreshenIcloud) {
  TempHome h;
  // The pause is shared by the whole process, so each part below sets its own and the last line
  // restores 500 ms.
  video_inbox::set_freshen_pause_for_tests(std::chrono::milliseconds(5));
  {
    FakeBrctl brctl(false);
    video_inbox::freshen_icloud(h.path() + "/absent.txt");
    EXPECT_EQ(brctl.calls(), "");  // nothing requested for a file that cannot be examined
    h.write("l.txt", "x");
    const auto t0 = std::chrono::steady_clock::now();
    video_inbox::freshen_icloud(h.path() + "/l.txt");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));  // ten unchanged readings
    EXPECT_EQ(brctl.calls(), "download " + h.path() + "/l.txt\n");
  }
  // The stand-in beside the app fetches nothing: no pause is waited for.
  {
    testing_support::TempDir tools;
    tools.write("brctl", "#!/bin/sh\necho \"$@\" >> '" + tools.file("brctl.log") + "'\n", 0755);
    // The tools folder is process-wide too, so it is kept here and put back before the assertions.
    const std::string before = proc::tools_dir();
    proc::set_tools_dir(tools.path());
    video_inbox::set_freshen_pause_for_tests(std::chrono::seconds(3));
    const auto t0 = std::chrono::steady_clock::now();
    video_inbox::freshen_icloud(h.path() + "/l.txt");
    const auto took = std::chrono::steady_clock::now() - t0;
    proc::set_tools_dir(before);
    EXPECT_LT(took, std::chrono::seconds(15));  // ten pauses would be 30 s
    EXPECT_EQ(fsx::read_file(tools.file("brctl.log")).value_or(""), "download " + h.path() + "/l.txt\n");
  }
  FakeBrctl touching(true);
  // One pause takes 200 ms and ten take 2 s, so the limit of 1500 ms tells the two apart and still
  // leaves room for a slow machine.
  video_inbox::set_freshen_pause_for_tests(std::chrono::milliseconds(200));
  const auto t0 = std::chrono::steady_clock::now();
  video_inbox::freshen_icloud(h.path() + "/l.txt");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::milliseconds(1500));  // the first changed reading ends it, not ten
  video_inbox::set_freshen_pause_for_tests(std::chrono::milliseconds(500));
}

TEST(Commands, MarksTranscriptListAndStatus) {
  Vault v;
  const std::string path = v.card("Videos/2025-06-01-x.md", seed_text("ready") + "\n## 转译全文\n\n稿\n");
  // The last mark is ready, so the card has been through every status and ends where it began.
  for (const auto& [cmd, status] : std::vector<std::pair<std::string, std::string>>{
           {"video_inbox_mark_skipped", "skipped"}, {"video_inbox_mark_talked", "talked"},
           {"video_inbox_mark_ready", "ready"}}) {
    auto a = invoke(cmd, {{"filePath", path}});
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_EQ(a.value, json());
    EXPECT_EQ(video_inbox::read_seed(path)->status, status);
  }
  EXPECT_EQ(invoke("video_inbox_transcript", {{"filePath", path}}).value, "稿");
  auto list = invoke("video_inbox_list");
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(list.value.size(), 1u);
  // Twelve fields, the same set that the round-trip test spells out; the sort key is not among
  // them.
  EXPECT_EQ(list.value[0].size(), 12u);
  auto st = invoke("video_inbox_status");
  ASSERT_TRUE(st.ok);
  EXPECT_EQ(st.value, json::parse(R"({"pending":0,"failed":[],"links_error":null})"));
  // Ignoring a URL that never failed is accepted without an error.
  EXPECT_TRUE(invoke("video_inbox_ignore_failed", {{"urls", json::array({"x"})}}).ok);
}
