// albumlink-helper's command line and the stand-in library tool, run as the
// app and a person run them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "albumlink/standin_fixture.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "support/temp_home.hpp"

// A program has to declare environ itself. Running passes it to posix_spawn so that the watcher
// inherits what the fixtures set with setenv: the library folder, the fixed time and the time
// zone.
extern char** environ;

namespace fs = std::filesystem;
using standin_fixture::Library;
using standin_fixture::Res;
using standin_fixture::Shot;
using testing_support::TempDir;

namespace {

using json = nlohmann::json;

// Runs the helper to its end. The 20-second limit bounds a command that fails to return, such as a
// watch that starts although access was denied.
proc::Output helper(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ALBUMLINK_HELPER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  proc::Options o;
  o.timeout = std::chrono::seconds(20);
  return proc::run(argv, o);
}

proc::Output stub(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ALBUMLINK_STUB_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return proc::run(argv);
}

// Member order matters: lib and cache take their paths from tmp, so tmp must be declared before
// them. The clock makes "today" 10 May 2024 in UTC for the whole test.
class HelperTest : public ::testing::Test {
 protected:
  standin_fixture::FixedClock clock{"2024-05-10T12:00:00Z", "UTC"};
  TempDir tmp;
  Library lib{tmp.file("library")};
  std::string cache = tmp.file("cache");
};

TEST_F(HelperTest, CommandsPrintOneJsonLineAndTellAccessByExitStatus) {
  lib.add({"2024-05-10T09:00:00Z"});
  // This asset is two days older than the fixed now, inside a 7-day listing but not today. Its
  // original is cloud-only, holds the bytes "cloud" and takes 0.05 seconds to arrive.
  lib.add({"2024-05-08T09:00:00Z", {Res{"IMG.PNG", "cloud", 1, true, 0.05}}});
  struct Case {
    json stored;  // authorisation
    std::vector<std::string> args;
    int exit;
    std::string out;  // expected JSON; empty: checked below
  };
  // Exit status 2 stands for missing access. A relative cache path still exits 0 and puts its
  // error in the JSON, unlike a usage error, which exits 64 with no output. The restricted row has
  // a grant of "authorized" in auth.json, yet request-auth must leave the status as it is.
  const Case cases[] = {
      {"authorized", {"auth-status"}, 0, R"({"status":"authorized"})"},
      {"not-determined", {"auth-status"}, 0, R"({"status":"not-determined"})"},
      {"restricted", {"request-auth"}, 0, R"({"status":"restricted"})"},
      {"denied", {"list", "1", "CACHE"}, 2, R"({"error":"not-authorized","status":"denied"})"},
      {"not-determined", {"list-today"}, 2, R"({"error":"not-authorized","status":"not-determined"})"},
      {"denied", {"watch"}, 2, R"({"error":"not-authorized","status":"denied"})"},
      {"authorized", {"list", "7", "relative"}, 0, R"({"error":"bad-args"})"},
      {"limited", {"list", "7", "CACHE"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.stored.dump());
    lib.auth(c.stored);
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "CACHE") a = cache;
    auto r = helper(args);
    EXPECT_EQ(r.exit_code, c.exit) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // The first newline found is also the last character, so there is exactly one.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
    // With exceptions turned off, malformed output fails the expectations below instead of
    // throwing out of the loop and skipping the remaining rows.
    json answer = json::parse(r.out, nullptr, false);
    if (!c.out.empty()) {
      EXPECT_EQ(answer, json::parse(c.out));
      continue;
    }
    // No budget and the network allowed: the cloud original is downloaded too.
    ASSERT_EQ(answer.size(), 2u) << r.out;
    for (const auto& it : answer) EXPECT_EQ(it["ismissing"], false);
    // Index 1 is the older, cloud-only asset. Reading its path shows that the original's bytes
    // really reached the disk.
    EXPECT_EQ(fsx::read_file(answer[1]["path"]).value_or(""), "cloud");
  }
}

TEST_F(HelperTest, TodayListingDescribesAssetsWithoutExporting) {
  lib.auth("authorized");
  // Nothing has been added yet, so library.json does not exist. The helper must treat that as an
  // empty library and not as an error.
  auto empty = helper({"list-today"});
  EXPECT_EQ(json::parse(empty.out), json::parse(R"({"count":0,"items":[]})"));

  const std::string id = lib.add({"2024-05-10T08:00:00Z", {Res{}}, 4, 1, 640, 480, true});
  // One second before the fixed day begins in UTC. The count of 1 below shows that it is left out.
  lib.add({"2024-05-09T23:59:59Z"});
  auto r = helper({"list-today"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json answer = json::parse(r.out);
  EXPECT_EQ(answer["count"], 1);
  // The whole object is compared, so an extra key such as an export path would fail too. The null
  // modification date must come out as an empty string.
  EXPECT_EQ(answer["items"][0], (json{{"uuid", id},
                                      {"id", id + "/L0/001"},
                                      {"created_at", "2024-05-10T08:00:00Z"},
                                      {"modified_at", ""},
                                      {"width", 640},
                                      {"height", 480},
                                      {"is_screenshot", true},
                                      {"is_favorite", true}}));
}

TEST_F(HelperTest, UnknownCommandsAndBadDaysAreUsageErrors) {
  // The rows are no command, an unknown one, a day count that is not a number, one beyond the
  // 32-bit range, and a missing folder. No access was granted here, so 64 instead of 2 shows that
  // usage is judged first.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"frobnicate"}, {"list", "seven", "/tmp/x"}, {"list", "99999999999", "/tmp/x"}, {"list", "1"}}) {
    auto r = helper(args);
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("usage: albumlink-helper"), std::string::npos);
  }
}

// A running helper whose standard output is read line by line.
class Running {
 public:
  explicit Running(const std::vector<std::string>& args) {
    int p[2];
    // Both ends close on exec, but dup2 clears that flag on the copy at descriptor 1. The child
    // therefore keeps the pipe only as its standard output.
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    std::vector<std::string> argv_s{ALBUMLINK_HELPER_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv holds pointers into argv_s, so argv_s must not change or go away before posix_spawn
    // returns.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    // With the parent's write end closed, the helper's exit shows up as end of file, and line()
    // need not wait out its time.
    fd_ = p[0];
  }
  ~Running() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(fd_);
  }
  // The next line, or nothing when none comes within `wait`.
  std::optional<std::string> line(std::chrono::milliseconds wait) {
    // The deadline is fixed once, so output arriving in small pieces cannot stretch the wait.
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // The buffer is searched before the clock is read, because one read may bring several lines.
      // A later call gets the leftover ones even with no time left.
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      struct pollfd pfd{fd_, POLLIN, 0};
      // A timeout and an interrupted poll both go round again, where the deadline decides whether
      // to stop.
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char b[4096];
      ssize_t n = ::read(fd_, b, sizeof b);
      if (n <= 0) return std::nullopt;
      buf_.append(b, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buf_;
};

TEST_F(HelperTest, WatchReportsEachNewScreenshotOnce) {
  lib.auth("authorized");
  lib.add({"2024-05-10T08:00:00Z"});
  lib.add({"2024-05-10T08:00:00Z", {Res{}}, 0});  // a photo is not counted
  Running watch({"watch"});
  // Waiting for this line keeps the order fixed: the baseline of 1 is taken before the stub adds
  // anything.
  auto first = watch.line(std::chrono::seconds(10));
  ASSERT_TRUE(first);
  EXPECT_EQ(json::parse(*first), (json{{"event", "watching"}, {"baseline_count", 1}}));

  const std::string root = lib.root();
  auto added = stub({"--library", root, "add-screenshot", "--date", "2024-05-10T09:00:00Z"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  // The stub prints the identifier first, and a UUID is 36 characters long: 32 hex digits and 4
  // hyphens.
  const std::string id = added.out.substr(0, 36);
  auto event = watch.line(std::chrono::seconds(10));
  ASSERT_TRUE(event);
  json e = json::parse(*event);
  EXPECT_EQ(e["event"], "screenshot-added");
  EXPECT_EQ(e["asset"]["uuid"], id);
  EXPECT_EQ(e["asset"]["is_screenshot"], true);

  // The photo goes in before the screenshot. If it were reported as well, there would be two more
  // events: one read as `next`, the other caught by the 400 ms wait.
  ASSERT_EQ(stub({"--library", root, "add-photo"}).exit_code, 0);
  ASSERT_EQ(stub({"--library", root, "add-screenshot"}).exit_code, 0);
  auto next = watch.line(std::chrono::seconds(10));
  ASSERT_TRUE(next);
  EXPECT_NE(json::parse(*next)["asset"]["uuid"], id) << "the first one is not reported again";
  EXPECT_FALSE(watch.line(std::chrono::milliseconds(400))) << "the photo produced nothing";
}

// No Library fixture is used, so the stub must build the folder's contents itself. Stub and helper
// find the same folder through ALBUMLINK_LIBRARY_DIR.
TEST(StubTool, FillsGrantsDeniesAndResetsTheStandInLibrary) {
  TempDir tmp;
  const std::string root = tmp.file("lib");
  ::setenv("ALBUMLINK_LIBRARY_DIR", root.c_str(), 1);
  auto a = stub({"add-screenshot", "--count", "2", "--size", "40x80"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  ASSERT_EQ(stub({"add-screenshot", "--cloud", "--delay", "0.5", "--name", "Shot.HEIC"}).exit_code, 0);
  ASSERT_EQ(stub({"add-photo", "--favorite"}).exit_code, 0);
  // A bad size must fail without adding an asset, which the total of 4 (2 + 1 + 1) confirms.
  EXPECT_EQ(stub({"add-screenshot", "--size", "big"}).exit_code, 1);

  json doc = json::parse(fsx::read_file(root + "/library.json").value());
  ASSERT_EQ(doc["assets"].size(), 4u);
  const json& first = doc["assets"][0];
  EXPECT_EQ(first["local_identifier"], a.out.substr(0, 36) + "/L0/001");
  EXPECT_EQ(first["media_subtypes"], 4);
  EXPECT_EQ(first["pixel_width"], 40);
  const std::string png = fsx::read_file(root + "/" + first["resources"][0]["file"].get<std::string>()).value();
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(doc["assets"][2]["resources"][0]["cloud_only"], true);
  EXPECT_EQ(doc["assets"][2]["resources"][0]["original_filename"], "Shot.HEIC");
  EXPECT_EQ(doc["assets"][3]["media_subtypes"], 0);
  EXPECT_EQ(doc["assets"][3]["favorite"], true);

  // Each call starts a new helper process, so the answer comes from what the stub stored and not
  // from remembered state.
  auto status = [&] { return helper({"auth-status"}).out; };
  EXPECT_EQ(status(), "{\"status\":\"not-determined\"}\n");
  ASSERT_EQ(stub({"grant"}).exit_code, 0);
  EXPECT_EQ(status(), "{\"status\":\"authorized\"}\n");
  ASSERT_EQ(stub({"deny"}).exit_code, 0);
  EXPECT_EQ(status(), "{\"status\":\"denied\"}\n");
  // The stored status stays undecided while the grant says what a request will be answered with,
  // so request-auth yields "limited".
  ASSERT_EQ(stub({"auth", "not-determined", "--grant", "limited"}).exit_code, 0);
  EXPECT_EQ(helper({"request-auth"}).out, "{\"status\":\"limited\"}\n");
  EXPECT_EQ(stub({"auth", "maybe"}).exit_code, 1);

  tmp.write("lib/keep.txt", "mine");
  ASSERT_EQ(stub({"reset"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(root + "/library.json"));
  EXPECT_FALSE(fs::exists(root + "/auth.json"));
  EXPECT_FALSE(fs::exists(root + "/originals"));
  EXPECT_TRUE(fs::exists(root + "/keep.txt")) << "reset removes only the library's own files";
  // With auth.json gone, the status is back to what it was before the first grant.
  EXPECT_EQ(status(), "{\"status\":\"not-determined\"}\n");
  ::unsetenv("ALBUMLINK_LIBRARY_DIR");
}

}  // namespace
