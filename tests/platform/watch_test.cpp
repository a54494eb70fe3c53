// Being told that a file changed: the watch itself, and the video links
// file's watch, which the links-file time command sets up in a run with
// pages and which sends the pages the change event.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "lib/fsx.hpp"
#include "platform/file_watch.hpp"
#include "support/fake_app.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"
#include "video/inbox.hpp"

namespace fs = std::filesystem;
using testing_support::invoke;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {

// Generous: the folder of a file that does not exist yet is looked for
// again every few seconds, and the machine may be busy.
constexpr auto kLimit = std::chrono::seconds(60);

// What the file held each time a change was told.
class Told {
 public:
  explicit Told(std::string file) : file_(std::move(file)) {}
  void add() {
    auto text = fsx::read_file(file_);
    std::lock_guard<std::mutex> g(mu_);
    seen_.push_back(text ? *text : std::string("(unreadable)"));
    cv_.notify_all();
  }
  // Waits until a change was told while the file held `part`.
  bool wait_for(const std::string& part) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, kLimit, [&] {
      for (const auto& s : seen_)
        if (s.find(part) != std::string::npos) return true;
      return false;
    });
  }

 private:
  std::string file_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

void append(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::app);
  out << text;
}

const std::string kHeader = "# VeskShots 视频收件箱\n\n## 收件箱\n\n## 已处理\n";
const std::string kLink = "[2025-06-01 09:30] 【阿明的作品】 https://v.douyin.com/e2eLink/ 复制此链接\n";

TEST(FileWatch, TellsOfTheFilesCreationAndOfALaterAppend) {
  struct Case {
    const char* name;
    bool folder_there;
  };
  for (const Case c : {Case{"the folder exists", true}, Case{"the folder is made with the file", false}}) {
    TempDir dir;
    const std::string folder = dir.path() + "/VeskShots", file = folder + "/links.txt";
    if (c.folder_there) fs::create_directories(folder);
    Told told(file);
    platform::FileWatch watch(file, [&] { told.add(); }, std::chrono::milliseconds(200));
    ASSERT_TRUE(watch.watching()) << c.name;

    fs::create_directories(folder);
    append(file, kHeader);
    EXPECT_TRUE(told.wait_for("## 已处理")) << c.name;
    append(file, kLink);
    EXPECT_TRUE(told.wait_for("e2eLink")) << c.name;
  }
}

// The card reads the links file's time when it is shown, before its first
// run has made the file; the file made then, and a link appended to it
// later, each reach the pages within seconds.
TEST(LinksFileWatch, TheFileMadeByTheFirstRunAndAnAppendedLinkReachThePages) {
  testing_support::FakeApp& app = testing_support::fake_app();
  TempHome home;
  const std::string links = home.path() + "/Documents/VeskShots/links.txt";
  testing_support::edit_config([&](config::AppConfig& c) { c.video_links_file = links; });
  Told told(links);
  app.on_emit([&](const std::string& event) {
    if (event == video_inbox::kLinksChangedEvent) told.add();
  });

  auto first = invoke("video_inbox_links_mtime");
  ASSERT_FALSE(first.ok);
  EXPECT_EQ(first.error().rfind("stat links.txt: ", 0), 0u) << first.error();

  fs::create_directories(fs::path(links).parent_path());
  append(links, kHeader);
  EXPECT_TRUE(told.wait_for("## 已处理"));
  auto made = invoke("video_inbox_links_mtime");
  EXPECT_TRUE(made.ok) << made.error();
  append(links, kLink);
  EXPECT_TRUE(told.wait_for("e2eLink"));
  app.on_emit(nullptr);
}

}  // namespace
