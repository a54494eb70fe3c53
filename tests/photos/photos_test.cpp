// The app's photo operations in this process: the bridge library is the
// built one, found in build/Resources beside this test program; one fake
// application handle is installed for the whole program.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "albumlink/standin_fixture.hpp"
#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "lib/background.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "photos/dylib.hpp"
#include "photos/helper.hpp"
#include "photos/photos.hpp"
#include "lib/utext.hpp"
#include "support/fake_app.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using standin_fixture::Library;
using standin_fixture::Res;
using standin_fixture::Shot;
using testing_support::invoke;
using testing_support::TempDir;
using testing_support::fake_app;
using testing_support::TempHome;

namespace {

// Each item must carry "ismissing": operator[] on a const json object can't add an absent key. A
// value that isn't the boolean true counts as present.
size_t missing(const std::vector<json>& items) {
  return static_cast<size_t>(std::count_if(items.begin(), items.end(), [](const json& i) { return i["ismissing"] == true; }));
}

// ---- pure pieces ------------------------------------------------------------

TEST(PhotosErrors, BridgeErrorObjectsBecomeUserMessages) {
  // The statuses "denied" and "restricted" share this text, since both are put right in the system
  // settings; "not-determined" gets its own, which sends the user to the connect step instead.
  const std::string denied = "「照片」访问被拒绝 —— 系统设置 › 隐私与安全性 › 照片 里打开 VeskOS";
  const std::string not_yet = "还没授权访问「照片」—— 去设置里连接照片图库";
  struct Case {
    const char* answer;
    std::optional<std::string> message;
  };
  // The error must be a string inside an object: the number 42, an empty object and an array all
  // give no message. A status that is absent or not a string, such as 4, is reported as "unknown",
  // and key order plays no part.
  const Case cases[] = {
      {R"({"error":"not-authorized","status":"restricted"})", denied},
      {R"({"status":"denied","error":"not-authorized"})", denied},
      {R"({"error":"not-authorized","status":"not-determined"})", not_yet},
      {R"({"error":"not-authorized"})", "「照片」取图失败(not-authorized / unknown)"},
      {R"({"error":"not-authorized","status":4})", "「照片」取图失败(not-authorized / unknown)"},
      {R"({"error":"bad-args"})", "「照片」取图失败(bad-args / unknown)"},
      {R"({"error":42})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([{"error":"bad-args"}])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(photos::dylib_error(json::parse(c.answer)), c.message) << c.answer;
}

TEST(PhotosText, LossyDecoding) {
  struct Case {
    std::string in, out;
  };
  // In the third case the literal is split because a hex escape takes in every hex digit that
  // follows, so "\xffb" would be read as one value. The fourth holds the first two of the three
  // bytes of 照. In the fifth, ED may not be followed by A0, so each of the three bytes is replaced
  // by itself.
  const Case cases[] = {
      {"plain", "plain"},
      {"照片", "照片"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE7\x85", "\xEF\xBF\xBD"},             // a cut-off character is one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(utext::utf8_lossy(c.in), c.out);
}

TEST(PhotosHelper, AuthorisationAnswerOfAHelperRun) {
  // The status is the raw one from waitpid: an exit code sits in the second byte, so 3 << 8 means
  // exit code 3, while a bare SIGTERM means the process was ended by signal 15.
  auto out = [](std::string stdout_text, int status, std::string stderr_text) {
    photos::HelperOutput o;
    o.out = std::move(stdout_text);
    o.err = std::move(stderr_text);
    o.wait_status = status;
    return o;
  };
  const std::string long_err = std::string(150, 'x') + std::string(100, 'y');
  struct Case {
    photos::HelperOutput o;
    std::string want;
  };
  // A status string on standard output wins even when the exit code is not zero. Without one, the
  // answer is built from the label, the status text and then a colon with standard error, which is
  // left out when blank, kept with its newline otherwise, and cut at 200 bytes: here 150 x and 50
  // y.
  const Case cases[] = {
      {out("{\"status\":\"authorized\"}\n", 0, ""), "authorized"},
      {out("{\"status\":\"denied\",\"extra\":1}", 3 << 8, "ignored"), "denied"},
      {out("", 1 << 8, " \n"), "error: auth-status exit exit status: 1"},
      {out("{\"status\":7}", 2 << 8, "bad\n"), "error: auth-status exit exit status: 2:bad\n"},
      {out("", SIGTERM, ""), "error: auth-status exit signal: 15 (SIGTERM)"},
      {out("", 1 << 8, long_err), "error: auth-status exit exit status: 1:" + long_err.substr(0, 200)},
  };
  for (const auto& c : cases) EXPECT_EQ(photos::parse_auth(c.o, "auth-status"), c.want);
}

TEST(PhotosHelper, RunsToTheEndOrIsKilled) {
  TempDir dir;
  // Both streams exceed what a pipe holds, and they are written one after the other. A reader that
  // waited for the end of stdout before reading stderr would hang: the shell keeps stdout open
  // until it exits, while tr blocks on the full stderr pipe.
  dir.write("big.sh", "#!/bin/sh\nhead -c 3000000 /dev/zero | tr '\\0' o\nhead -c 2000000 /dev/zero | tr '\\0' e >&2\n"
            "exit 4\n", 0755);
  auto big = photos::run_helper(dir.file("big.sh"), {}, 20);
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->out.size(), 3000000u);
  EXPECT_EQ(big->err.size(), 2000000u);
  EXPECT_EQ(big->status_text(), "exit status: 4");

  // The read returns at once only if standard input is at its end; an open, silent pipe would hold
  // the script until the time limit. "7 days" must arrive as one argument, not split at the space.
  dir.write("args.sh", "#!/bin/sh\nread line; echo \"[$1|$2|$line]\"\n", 0755);
  auto args = photos::run_helper(dir.file("args.sh"), {"list", "7 days"}, 20);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->out, "[list|7 days|]\n") << "standard input is empty";

  // With exec the sleep takes the shell's place, so the process that gets killed is the one
  // holding the output pipes, and no grandchild keeps them open.
  dir.write("hang.sh", "#!/bin/sh\necho started\nexec sleep 30\n", 0755);
  const auto t0 = std::chrono::steady_clock::now();
  auto hang = photos::run_helper(dir.file("hang.sh"), {}, 1);
  // The limit is 1 second and the script sleeps for 30, so finishing within 5 shows that the run
  // was cut short; the slack is for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  ASSERT_FALSE(hang);
  // Only the start of the message is fixed; rfind with position 0 tests for a prefix.
  EXPECT_EQ(hang.error().rfind("读「照片」图库超时(1 秒没跑完)", 0), 0u) << hang.error();

  auto none = photos::run_helper(dir.file("absent"), {}, 1);
  EXPECT_EQ(none.error(), "spawn albumlink-helper: No such file or directory (os error 2)");
}

// With only so many descriptors left, the pipes are made in the order
// stdin, stdout, stderr: the first one that cannot be made is named. Run in a
// child process, whose descriptor table alone is filled up.
TEST(PhotosHelperDeathTest, AMissingPipeIsNamed) {
  // Each pipe takes two descriptors. With 2 free, stdin's pipe uses them up and stdout's fails;
  // with 4, stdin and stdout succeed and stderr's fails; with 0, the first pipe already fails and
  // the system's error is given. The texts are used as regular expressions, hence the escaped
  // brackets.
  struct Case {
    int spare;  // descriptors left free
    const char* error;
  } cases[] = {
      {2, "albumlink-helper: 取不到 stdout"},
      {4, "albumlink-helper: 取不到 stderr"},
      {0, "spawn albumlink-helper: Too many open files \\(os error 24\\)"},
  };
  for (const auto& c : cases) {
    auto attempt = [&c] {
      // A low limit keeps the filling loop short, and it binds only the child that EXPECT_EXIT
      // starts.
      const rlimit few{128, 128};
      ::setrlimit(RLIMIT_NOFILE, &few);
      std::vector<int> held;
      // Opening until it fails fills the table however many descriptors were inherited; closing
      // some afterwards leaves exactly the spare number free.
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
      for (int i = 0; i < c.spare && !held.empty(); ++i) {
        ::close(held.back());
        held.pop_back();
      }
      auto r = photos::run_helper("/bin/true", {}, 5);
      // The square brackets mark both ends of the message, so the pattern has to match all of it
      // and not just a part.
      std::fprintf(stderr, "[%s]", r ? "ran" : r.error().c_str());
      // Leaves without running destructors or exit handlers. The code is 0 whatever happened, so
      // the verdict rests on the printed text.
      std::_Exit(0);
    };
    EXPECT_EXIT(attempt(), ::testing::ExitedWithCode(0), std::string("\\[") + c.error + "\\]") << c.spare;
  }
}

// ---- with the bridge library ---------------------------------------------

class PhotosTest : public ::testing::Test {
 protected:
  // Members are built in this order: the clock is fixed before anything else exists, and the
  // library needs the home's path. Tests count their days back from this noon.
  standin_fixture::FixedClock clock{"2024-05-10T12:00:00Z", "UTC"};
  TempHome home;
  Library lib{home.path() + "/library"};
  void SetUp() override {
    fake_app();
    lib.auth("authorized");
    // A fatal failure here makes the test body be skipped, so the tests can take the bridge as
    // loaded.
    ASSERT_TRUE(photos::dylib::get()) << "the built library beside this program";
  }
  std::string debug_log() const { return fsx::read_file(home.data_dir() + "/debug.log").value_or(""); }
};

TEST_F(PhotosTest, AuthorisationCommands) {
  auto status = [] {
    auto a = invoke("photos_auth_status");
    EXPECT_TRUE(a.ok) << a.error();
    return a.value;
  };
  EXPECT_EQ(status(), (json{{"status", "authorized"}}));
  // The first value is the present state, the second the one that a request leads to.
  lib.auth("not-determined", "limited");
  // The fake application outlives each test, so its list may already hold entries; the search
  // below starts at this index to accept only what the request added.
  const size_t before = fake_app().allowed().size();
  auto asked = invoke("photos_request_auth");
  EXPECT_TRUE(asked.ok);
  EXPECT_EQ(asked.value, (json{{"status", "limited"}}));
  auto allowed = fake_app().allowed();
  ASSERT_GT(allowed.size(), before) << "the asset scope is refreshed";
  EXPECT_NE(std::find(allowed.begin() + static_cast<long>(before), allowed.end(), photos::photos_cache_dir()),
            allowed.end());
  EXPECT_EQ(status(), (json{{"status", "limited"}}));
}

TEST_F(PhotosTest, FirstPassIsLocalAndOneFillFetchesTheRest) {
  std::vector<std::string> cloud;
  for (int i = 0; i < 30; ++i) {
    char when[32];
    std::snprintf(when, sizeof when, "2024-05-10T10:%02d:00Z", 59 - i);
    // True for i = 3, 11, 19 and 27.
    const bool in_cloud = i % 8 == 3;  // 4 of 30
    std::string id = lib.add({when, {Res{"IMG.PNG", "shot", 1, in_cloud, in_cloud ? 0.15 : 0}}});
    if (in_cloud) cloud.push_back(id);
  }
  const size_t warmed = fake_app().count("photos:warmed");

  auto first = photos::list_recent(1);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 30u);
  EXPECT_EQ(missing(*first), 4u);
  // The flag is already up when the listing returns, which is what keeps the second listing from
  // starting a fill of its own.
  EXPECT_TRUE(photos::WARMING.load());

  auto second = photos::list_recent(1);  // while the fill downloads
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size(), 30u);

  ASSERT_TRUE(fake_app().wait_for("photos:warmed", warmed + 1, std::chrono::seconds(20)));
  // The flag must be down before the event goes out, so a page that lists again on hearing it
  // doesn't find a fill still marked as running.
  EXPECT_FALSE(photos::WARMING.load());
  for (const auto& id : cloud) EXPECT_TRUE(fs::exists(photos::photos_cache_dir() + "/" + id + ".png")) << id;
  EXPECT_EQ(fake_app().events().back(), std::make_pair(std::string("photos:warmed"), json(nullptr)));

  auto third = photos::list_recent(1);
  ASSERT_TRUE(third);
  EXPECT_EQ(missing(*third), 0u);
  // Lets any background work finish before counting, otherwise a second event could arrive after
  // the check.
  bg::wait_idle();
  EXPECT_EQ(fake_app().count("photos:warmed"), warmed + 1) << "one fill, one event";

  const std::string log = debug_log();
  EXPECT_NE(log.find("[photos] 第一趟(仅本地):30 张,其中 4 张还在 iCloud"), std::string::npos) << log;
  EXPECT_NE(log.find("[photos] 4 张还在 iCloud,后台开始回源"), std::string::npos);
  EXPECT_NE(log.find("[photos] 回源完成,仍缺 0 张"), std::string::npos);
  EXPECT_EQ(log.find("后台开始回源"), log.rfind("后台开始回源")) << "the second listing started no fill";
}

TEST_F(PhotosTest, NothingMissingMeansNoFill) {
  lib.add({"2024-05-10T10:00:00Z"});
  const size_t warmed = fake_app().count("photos:warmed");
  auto r = photos::list_recent(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 1u);
  EXPECT_FALSE(photos::WARMING.load());
  bg::wait_idle();
  EXPECT_EQ(fake_app().count("photos:warmed"), warmed);
}

TEST_F(PhotosTest, CountingAndDenial) {
  // These lie 1591 days before the fixed clock: inside 36500 days, far outside 7, so the two
  // counts are 26 and 1.
  for (int i = 0; i < 25; ++i) lib.add({"2020-01-01T00:00:00Z"});
  lib.add({"2024-05-10T10:00:00Z"});
  auto all = photos::count_screenshots(36500);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, 26u);
  // The fallback 99 turns an error into a plain mismatch.
  EXPECT_EQ(photos::count_screenshots(7).value_or(99), 1u);

  // The bridge is already loaded and has answered, so the denial must be noticed on the next call,
  // not remembered from the first.
  lib.auth("denied");
  const std::string denied = "「照片」访问被拒绝 —— 系统设置 › 隐私与安全性 › 照片 里打开 VeskOS";
  EXPECT_EQ(photos::count_screenshots(7).error(), denied);
  EXPECT_EQ(photos::list_recent(7).error(), denied);
  EXPECT_EQ(invoke("photos_auth_status").value, (json{{"status", "denied"}}));
}

// Each step is a process of its own, so what one sets reaches the next only through state kept
// outside memory.
TEST_F(PhotosTest, CommandLineAnswersAgainstAToolFilledLibrary) {
  auto tool = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{ALBUMLINK_STUB_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return proc::run(argv);
  };
  auto invoke_cli = [](const std::string& name) {
    auto r = proc::run({VESK_INVOKE_PATH, name});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  ASSERT_EQ(tool({"reset"}).exit_code, 0);
  EXPECT_EQ(invoke_cli("photos_auth_status"), "{\"status\":\"not-determined\"}\n");
  ASSERT_EQ(tool({"add-screenshot", "--count", "3"}).exit_code, 0);
  ASSERT_EQ(tool({"auth", "not-determined", "--grant", "authorized"}).exit_code, 0);
  EXPECT_EQ(invoke_cli("photos_request_auth"), "{\"status\":\"authorized\"}\n");
  // The grant has to outlast the process that asked for it.
  EXPECT_EQ(invoke_cli("photos_auth_status"), "{\"status\":\"authorized\"}\n");
  ASSERT_EQ(tool({"deny"}).exit_code, 0);
  EXPECT_EQ(invoke_cli("photos_auth_status"), "{\"status\":\"denied\"}\n");
}

}  // namespace
