// The run's files: state, lock, atomic writes, transcripts, progress, and
// the status and ignore operations built on them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "lib/fsx.hpp"
#include "support/temp_home.hpp"
#include "video/run_state.hpp"

using testing_support::TempHome;
namespace fs = std::filesystem;

namespace {

void write_state(const TempHome& h, const std::string& text) { h.write(".veskshots/video_inbox/state.json", text); }

void set_links_file(const std::string& path) {
  testing_support::edit_config([&](config::AppConfig& c) { c.video_links_file = path; });
}

}  // namespace

// The run starts only from a state it can keep: a missing or empty one, or
// an object whose "urls" is an object.
TEST(VideoState, LoadShapes) {
  TempHome h;
  const struct {
    const char* text;  // null: no file
    bool usable;
    const char* value;
  } cases[] = {
      {nullptr, true, R"({"urls":{}})"},
      {"{}", true, R"({"urls":{}})"},
      {R"({"urls":{"a":{"status":"ok"}},"v":1})", true, R"({"urls":{"a":{"status":"ok"}},"v":1})"},
      {"not json", false, nullptr},
      {"[]", false, nullptr},
      {R"({"other":1})", false, nullptr},
      {R"({"urls":[1]})", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    ::unlink(video_run::state_path().c_str());
    if (c.text) write_state(h, c.text);
    const auto loaded = video_run::load_state_checked();
    EXPECT_EQ(loaded.usable(), c.usable);
    if (c.value) {
      EXPECT_EQ(loaded.value, json::parse(c.value));
    }
    EXPECT_EQ(video_run::refusal(loaded, "t").has_value(), !c.usable);
  }
  json wrong = json::parse(R"({"urls":[1]})");
  video_run::set_state(wrong, "http://a", json{{"status", "ok"}});
  EXPECT_EQ(wrong, json::parse(R"({"urls":[1]})"));
}

TEST(VideoState, SetKeepsPlaceAndFoldIsPretty) {
  TempHome h;
  video_run::Writer w(video_run::load_state_checked());
  ASSERT_TRUE(w.set("http://a", json{{"status", "submitted"}, {"task_id", "1"}}));
  ASSERT_TRUE(w.set("http://b", json{{"status", "ok"}}));
  ASSERT_TRUE(w.set("http://a", json{{"status", "failed"}}));
  ASSERT_TRUE(w.fold());
  EXPECT_EQ(h.read(".veskshots/video_inbox/state.json"),
            "{\n  \"urls\": {\n    \"http://a\": {\n      \"status\": \"failed\"\n    },\n"
            "    \"http://b\": {\n      \"status\": \"ok\"\n    }\n  }\n}");
  EXPECT_EQ(testing_support::file_mode(video_run::state_path()), 0600u);
  EXPECT_FALSE(h.exists(".veskshots/video_inbox/state.journal"));
}

TEST(VideoState, DamagedFileIsKeptAsideAndNeverReplaced) {
  TempHome h;
  write_state(h, "{broken");
  for (int i = 0; i < 2; ++i) {
    const auto loaded = video_run::load_state_checked();
    EXPECT_EQ(loaded.state, statefile::State::Unparsable);
    ASSERT_TRUE(video_run::refusal(loaded, "t"));
  }
  int copies = 0;
  for (auto& e : fs::directory_iterator(h.data_dir() + "/video_inbox")) {
    if (e.path().filename().string().rfind("state.json.bad-", 0) == 0) {
      ++copies;
      EXPECT_EQ(*fsx::read_file(e.path().string()), "{broken");
    }
  }
  EXPECT_EQ(copies, 1);  // once per content
  EXPECT_EQ(h.read(".veskshots/video_inbox/state.json"), "{broken");

  // A state file that cannot be read at all (here a folder) is left alone.
  fs::remove(video_run::state_path());
  fs::create_directories(video_run::state_path());
  const auto loaded = video_run::load_state_checked();
  EXPECT_EQ(loaded.state, statefile::State::Unreadable);
  EXPECT_FALSE(loaded.usable());
  EXPECT_TRUE(video_run::refusal(loaded, "t"));
  EXPECT_TRUE(fs::is_directory(video_run::state_path()));
}

TEST(VideoState, KnownLinksNeedAStringStatus) {
  const json s = json::parse(R"({"urls":{"a":{"status":"ignored"},"b":{"status":3},"c":{}}})");
  EXPECT_TRUE(video_run::is_known(s, "a"));
  EXPECT_FALSE(video_run::is_known(s, "b"));
  EXPECT_FALSE(video_run::is_known(s, "c"));
  EXPECT_FALSE(video_run::is_known(s, "d"));
}

TEST(VideoLock, ExclusiveWithinTheProcessAndHoldsThePid) {
  TempHome h;
  int fd = video_run::acquire_lock();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(video_run::acquire_lock(), -1);
  EXPECT_EQ(h.read(".veskshots/video_inbox/pipeline.lock"), std::to_string(::getpid()));
  EXPECT_EQ(video_run::ignore_failed({"x"}).error(), "视频管道正在跑,等它收工再试");
  EXPECT_EQ(h.read(".veskshots/video_inbox/pipeline.lock"), std::to_string(::getpid()));
  ::close(fd);
  video_run::LockGuard again(video_run::acquire_lock());
  EXPECT_TRUE(again.held());
}

TEST(VideoFiles, AtomicWriteFailures) {
  testing_support::TempDir d;
  // The temporary file cannot be created: the folder is missing.
  auto r = video_run::atomic_write(d.file("missing/x.txt"), "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("写 " + d.file("missing/x.txt"), 0), 0u) << r.error();
  // The rename fails: the target is a non-empty folder; nothing is left behind.
  d.write("dir/keep", "k");
  auto r2 = video_run::atomic_write(d.file("dir"), "a");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().rfind("落盘 " + d.file("dir") + " 失败:", 0), 0u) << r2.error();
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(d.path())) entries += (void(e), 1);
  EXPECT_EQ(entries, 1u);  // "dir" only: no temporary file, and "missing" was never made
  EXPECT_TRUE(video_run::atomic_write(d.file("ok.txt"), "v"));
  EXPECT_EQ(*fsx::read_file(d.file("ok.txt")), "v");
}

TEST(VideoFiles, ReadTranscript) {
  testing_support::TempDir d;
  struct Case {
    std::string content;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"来源: http://a\n\n第一行\n第二行\n", "第一行\n第二行\n"},
      {"无标签\n\n全文", "无标签\n\n全文"},
      {"来源: http://a\n\n  \n", std::nullopt},
      {"来源:\n\nx", "x"},  // the blank line right after the label
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    d.write("t.txt", c.content);
    EXPECT_EQ(video_run::read_transcript(d.file("t.txt")), c.body) << c.content;
  }
  EXPECT_EQ(video_run::read_transcript(d.file("none.txt")), std::nullopt);
  // A path in the state naming a device or a FIFO reads as nothing, at once.
  ASSERT_EQ(::mkfifo(d.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(video_run::read_transcript(d.file("fifo")), std::nullopt);
  EXPECT_EQ(video_run::read_transcript("/dev/zero"), std::nullopt);
}

TEST(VideoProgress, RecordsAndGoesWithTheWriter) {
  TempHome h;
  const std::string rel = ".veskshots/video_inbox/progress.json";
  {
    auto p = video_run::Progress::start(3);
    std::string first = h.read(rel);
    EXPECT_EQ(first.rfind("{\"pid\":" + std::to_string(::getpid()) +
                              ",\"total\":3,\"done\":0,\"index\":0,\"stage\":\"transcribe\",\"title\":\"\",\"url\":\"\","
                              "\"updated_at\":\"",
                          0),
              0u)
        << first;
    p.write(1, 2, "classify", "标题", "http://a");
    auto rec = json::parse(h.read(rel));
    EXPECT_EQ(rec["done"], 1);
    EXPECT_EQ(rec["index"], 2);
    EXPECT_EQ(rec["stage"], "classify");
    EXPECT_EQ(rec["title"], "标题");
    EXPECT_EQ(rec["url"], "http://a");
  }
  EXPECT_FALSE(h.exists(rel));
}

TEST(VideoStatus, PendingFailedAndLinksError) {
  TempHome h;
  set_links_file(h.path() + "/links.txt");
  auto st = video_run::status();
  EXPECT_EQ(st.to_json(), json::parse(R"({"pending":0,"failed":[],"links_error":null})"));

  h.write("links.txt", "## 收件箱\nhttp://a/1 http://a/2 http://a/1\nhttp://a/3\nhttp://a/4\n");
  write_state(h, R"({"urls":{
    "http://a/1":{"status":"ok"},
    "http://a/2":{"status":7},
    "http://x/old":{"status":"failed","stage":"transcribe","error":"e1","at":"2025-06-01T10:00:00+0800"},
    "http://x/same":{"status":"failed","stage":"classify","error":"e2","at":"2025-06-02T10:00:00+0800"},
    "http://x/same2":{"status":"failed","stage":3,"at":"2025-06-02T10:00:00+0800"},
    "http://x/ign":{"status":"ignored","stage":"transcribe","error":"e","at":"2025-06-09T10:00:00+0800"}}})");
  st = video_run::status();
  EXPECT_EQ(st.pending, 3u);  // a/2 (no string status), a/3, a/4
  std::vector<std::string> order;
  for (auto& f : st.failed) order.push_back(f.url);
  EXPECT_EQ(order, (std::vector<std::string>{"http://x/same", "http://x/same2", "http://x/old"}));
  EXPECT_EQ(st.failed[1].stage, "");
  EXPECT_EQ(st.failed[1].error, "");
  EXPECT_FALSE(st.links_error);

  set_links_file(h.path());  // a folder: exists but cannot be read as text
  st = video_run::status();
  EXPECT_EQ(st.pending, 0u);
  ASSERT_TRUE(st.links_error);
  EXPECT_EQ(st.links_error->rfind("读不到收件箱文件 " + h.path() + ":", 0), 0u);
}

TEST(VideoStatus, IgnoreChangesOnlyFailedEntries) {
  TempHome h;
  write_state(h, R"({"urls":{"f":{"status":"failed","stage":"classify","error":"e","title":"t","at":"1"},
    "o":{"status":"ok"},"s":{"status":"submitted","task_id":"9"}}})");
  ASSERT_TRUE(video_run::ignore_failed({"o", "s", "absent", "f"}));
  EXPECT_EQ(video_run::load_state_checked().value,
            json::parse(R"({"urls":{"f":{"status":"ignored","stage":"classify","error":"e","title":"t","at":"1"},
    "o":{"status":"ok"},"s":{"status":"submitted","task_id":"9"}}})"));
  EXPECT_FALSE(h.exists(".veskshots/video_inbox/state.journal"));  // folded into the state file
}

TEST(VideoStatus, IgnoringIntoAStateOfTheWrongShapeIsAnErrorAndKeepsTheFileAside) {
  TempHome h;
  const std::string path = video_run::state_path();
  const std::pair<const char*, const char*> cases[] = {
      {R"({"urls":[1,{}]})", " 里的 urls 不是对象 —— 没改"},
      {R"({"other":1})", " 里没有 urls 对象 —— 没改"},
  };
  for (const auto& [text, tail] : cases) {
    SCOPED_TRACE(text);
    write_state(h, text);
    for (int i = 0; i < 2; ++i) {
      auto r = video_run::ignore_failed({"f"});
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "视频管道的状态文件 " + path + tail);
    }
    EXPECT_EQ(h.read(".veskshots/video_inbox/state.json"), text);
    int copies = 0;
    for (auto& e : fs::directory_iterator(h.data_dir() + "/video_inbox")) {
      const std::string name = e.path().filename().string();
      copies += name.rfind("state.json.bad-", 0) == 0 && *fsx::read_file(e.path().string()) == text;
    }
    EXPECT_EQ(copies, 1);  // once per content, however often it is tried
  }
  write_state(h, "{}");  // nothing to lose: an empty state
  EXPECT_TRUE(video_run::ignore_failed({"f"}));
}

// The journal the run appends to is read with the state: its entries count,
// a link it marks as being submitted is neither pending nor failed, a line a
// killed writer left half-written is skipped, and a damaged line stops the
// writers as a damaged state does.
TEST(VideoJournal, ReadWithTheStateByEveryReader) {
  TempHome h;
  set_links_file(h.path() + "/links.txt");
  h.write("links.txt", "http://a/1 http://a/2 http://a/3\n");
  write_state(h, R"({"urls":{"http://a/1":{"status":"submitted","task_id":"7","at":"1"}}})");
  const std::string failed = R"({"status":"failed","stage":"transcribe","error":"e","at":"2"})";
  h.write(".veskshots/video_inbox/state.journal",
          R"({"url":"http://a/1","entry":)" + failed + "}\n" +
              R"({"url":"http://a/2","mark":"submitting","at":"3"})" + "\n" + R"({"url":"http://a/3","ent)");
  const auto loaded = video_run::load_state_checked();
  EXPECT_TRUE(loaded.usable());
  EXPECT_EQ(loaded.value["urls"]["http://a/1"], json::parse(failed));
  EXPECT_EQ(loaded.submitting, std::vector<std::string>{"http://a/2"});
  const auto st = video_run::status();
  EXPECT_EQ(st.pending, 1u);  // a/3 only
  ASSERT_EQ(st.failed.size(), 1u);
  EXPECT_EQ(st.failed[0].url, "http://a/1");

  // Ignoring folds the journal in; the link that was being submitted when
  // its run died is failed, not forgotten.
  ASSERT_TRUE(video_run::ignore_failed({"http://a/1"}));
  EXPECT_FALSE(h.exists(".veskshots/video_inbox/state.journal"));
  const json state = json::parse(h.read(".veskshots/video_inbox/state.json"));
  EXPECT_EQ(state["urls"]["http://a/1"]["status"], "ignored");
  EXPECT_EQ(state["urls"]["http://a/2"]["error"], video_run::kInterrupted);

  const std::string journal = h.data_dir() + "/video_inbox/state.journal";
  h.write(".veskshots/video_inbox/state.journal", "{\"url\":\"http://a/3\",\"mark\":\"?\"}\n");
  auto r = video_run::ignore_failed({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "视频管道的进度日志 " + journal + " 第 1 行不是进度记录 —— 没改");
  EXPECT_EQ(h.read(".veskshots/video_inbox/state.json"), state.dump(2));
}
