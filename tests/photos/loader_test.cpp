// Loading the bridge and falling back to the helper, each case in a fresh
// process: photos-probe is copied into an app layout <tmp>/app/bin with the
// bridge files (or none) in <tmp>/app/Resources, and runs the operations.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "albumlink/standin_fixture.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using standin_fixture::Library;
using standin_fixture::Res;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {

const std::string kMissingLib = "libalbumlink.dylib 未随包安装";
const std::string kDenied = "「照片」访问被拒绝 —— 系统设置 › 隐私与安全性 › 照片 里打开 VeskOS";
const std::string kNotYet = "还没授权访问「照片」—— 去设置里连接照片图库";

class App {
 public:
  // The probe is copied, not run where it was built, because the library is looked for relative to
  // the directory the program sits in.
  App() {
    fs::create_directories(bin());
    fs::create_directories(res());
    fs::copy_file(PHOTOS_PROBE_PATH, bin() + "/photos-probe");
  }
  std::string bin() const { return dir_.file("app/bin"); }
  std::string res() const { return dir_.file("app/Resources"); }
  std::string lib() const { return res() + "/libalbumlink.dylib"; }
  // The path the app finds its bundled library under.
  std::string found_lib() const { return bin() + "/../Resources/libalbumlink.dylib"; }

  // Overwriting lets a later case replace what an earlier one, or the probe's own copy operation,
  // left there.
  void put_lib(const std::string& from) const { fs::copy_file(from, lib(), fs::copy_options::overwrite_existing); }
  void put_helper(const std::string& script, unsigned mode = 0755) const {
    dir_.write("app/Resources/albumlink-helper", script, mode);
  }

  // Runs the probe; one parsed line per operation.
  std::vector<json> run(const std::vector<std::string>& ops, const std::map<std::string, std::string>& env = {},
                        std::string* err = nullptr) const {
    std::vector<std::string> argv{bin() + "/photos-probe"};
    argv.insert(argv.end(), ops.begin(), ops.end());
    proc::Options o;
    o.env_set = env;
    o.timeout = std::chrono::seconds(30);
    auto r = proc::run(argv, o);
    // Failed operations are reported in their output lines; the probe itself must still exit with
    // 0.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (err) *err = r.err;
    std::vector<json> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    // Arguments starting with '-' are options and print no line: "--timeouts=1,1,1", "list:1",
    // "auth" should give two.
    const size_t want = std::count_if(ops.begin(), ops.end(), [](const std::string& op) { return op[0] != '-'; });
    EXPECT_EQ(lines.size(), want) << r.out << r.err;
    // Pads with null values when lines are lacking, so that a test indexing its results stays
    // within the vector after the failed expectation above.
    lines.resize(want);
    return lines;
  }

 private:
  TempDir dir_;
};

// "<ok>" stands for a line without an error, so success and failure can be compared in the same
// table.
std::string error_of(const json& line) { return line.value("error", std::string("<ok>")); }
std::string value_of(const json& line) {
  return line.contains("value") && line["value"].is_string() ? line["value"].get<std::string>() : "<none>";
}

// home has to stay the first member, since log and photos are both built from its path.
class LoaderTest : public ::testing::Test {
 protected:
  TempHome home;
  App app;
  std::string log = home.path() + "/fake_pk.log";
  Library photos{home.path() + "/library"};

  void SetUp() override { photos.auth("authorized"); }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Points the fake library at a mode and at the log that log_lines reads. A mode it does not
  // know, such as "ok", gives its ordinary answers.
  std::map<std::string, std::string> fake(const std::string& mode) const {
    return {{"FAKE_PK_MODE", mode}, {"FAKE_PK_LOG", log}};
  }
};

TEST_F(LoaderTest, NothingInstalled) {
  auto r = app.run({"get", "auth", "request", "list:1", "count:1", "emit"});
  EXPECT_EQ(error_of(r[0]), kMissingLib);
  EXPECT_EQ(value_of(r[1]), "unavailable");
  EXPECT_EQ(value_of(r[2]), "unavailable");
  // Listing falls back to the helper, so its error names the helper, the last thing tried.
  // Counting has no such fallback and names the library.
  EXPECT_EQ(error_of(r[3]), "albumlink-helper 未随包安装");
  EXPECT_EQ(error_of(r[4]), kMissingLib);
  EXPECT_TRUE(r[5]["ok"]) << "no app handle: the event is skipped";
}

TEST_F(LoaderTest, ALibraryPutInPlaceLaterIsFoundWithoutARestart) {
  // The copy is made by the probe itself, between two lookups in the same process. The second
  // lookup succeeds, so a library that was absent is not remembered as a failure.
  auto r = app.run({"get", "copy:" ALBUMLINK_LIB_PATH ":" + app.lib(), "get", "native"});
  EXPECT_EQ(error_of(r[0]), kMissingLib);
  EXPECT_TRUE(r[2]["ok"]);
  EXPECT_EQ(value_of(r[3]), "authorized");
}

TEST_F(LoaderTest, LoadFailuresHoldForTheWholeRun) {
  struct Case {
    std::string name;
    std::function<void()> install;
    std::string error;  // empty: checked as an open failure
  };
  // One file cannot be loaded at all; the other loads but lacks a symbol the bridge needs.
  const Case cases[] = {
      {"garbage file", [&] { std::ofstream(app.lib()) << std::string(4096, 'x'); }, ""},
      {"missing pk_free", [&] { app.put_lib(FAKE_PK_NOFREE_PATH); }, "dylib 缺符号 pk_free"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed anew for each case, because the run before it ended with a working library in
    // place.
    c.install();
    // Repairing the file changes nothing until the next start.
    auto r = app.run({"get", "copy:" ALBUMLINK_LIB_PATH ":" + app.lib(), "get", "auth"});
    std::string want = c.error;
    if (want.empty()) {
      const std::string head = "加载 " + app.found_lib() + " 失败:";
      ASSERT_EQ(error_of(r[0]).rfind(head, 0), 0u) << error_of(r[0]);
      EXPECT_NE(error_of(r[0]).find("invalid ELF header"), std::string::npos) << "the loader's own message";
      // The loader's wording is only partly known here, so the first answer becomes the expected
      // text, and the second lookup has to repeat it exactly although the file has been repaired
      // in between.
      want = error_of(r[0]);
    }
    EXPECT_EQ(error_of(r[0]), want);
    EXPECT_EQ(error_of(r[2]), want);
    EXPECT_EQ(value_of(r[3]), "unavailable") << "no helper either";
  }
}

// Each run makes three library calls, one per operation, hence three frees. A null answer leaves
// nothing to free, hence 0. Answers that fail to parse or have the wrong shape must be freed like
// good ones.
TEST_F(LoaderTest, UnusableAnswersAreErrorsAndEveryAnswerIsFreedOnce) {
  app.put_lib(FAKE_PK_PATH);
  struct Case {
    std::string mode;
    std::string native;      // auth_status_native
    std::string inner;       // list_native_inner error (prefix)
    std::string count;       // count_screenshots: error prefix or "=N"
    size_t frees;
  };
  // The bad byte turns up as U+FFFD in the status, not as an error; that mode leaves listings
  // alone, so they come back empty. In "count" the number is __total, 250, although no item was
  // returned. A total of -1 is an error for counting but not for listing.
  const Case cases[] = {
      {"null", "error: dylib 返回空指针", "dylib 返回空指针", "dylib 返回空指针", 0},
      {"garbage", "error: dylib 输出非法 JSON:not json", "dylib 输出不是合法 JSON:", "dylib 输出不是合法 JSON:", 3},
      {"badutf8", "ok\xEF\xBF\xBD", "<ok>", "=0", 3},
      {"object", "limited", "dylib 输出不是数组", "dylib 输出不是数组", 3},
      {"denied", "limited", kDenied, kDenied, 3},
      {"count", "limited", "<ok>", "=250", 3},
      {"nototal", "limited", "<ok>", "截断哨兵里没有 __total", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The fake library appends to its log, so lines from the previous case would spoil the count
    // of frees.
    fs::remove(log);
    auto r = app.run({"native", "inner:1:0:60", "count:7"}, fake(c.mode));
    EXPECT_EQ(value_of(r[0]), c.native);
    EXPECT_EQ(error_of(r[1]).rfind(c.inner, 0), 0u) << error_of(r[1]);
    if (c.count[0] == '=') EXPECT_EQ(r[2].value("value", json()), json(std::stoull(c.count.substr(1))));
    else EXPECT_EQ(error_of(r[2]).rfind(c.count, 0), 0u) << error_of(r[2]);
    auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "free"), static_cast<long>(c.frees));
  }
}

TEST_F(LoaderTest, ListingCallsAndTheTruncationRecord) {
  app.put_lib(FAKE_PK_PATH);
  std::string err;
  auto r = app.run({"list:3", "count:36500"}, fake("truncated"), &err);
  ASSERT_TRUE(r[0]["ok"]) << r[0];
  EXPECT_EQ(r[0]["value"].size(), 12u) << "the record itself is not an item";
  EXPECT_NE(err.find("[photos] 取图预算用尽:12/40 张。已导出的留在缓存,再扫一次会接着往下"), std::string::npos) << err;
  // The count comes from the record's __total, not from the 12 items delivered.
  EXPECT_EQ(r[1]["value"], 40);
  const std::string cache = home.data_dir() + "/photos_cache";
  auto lines = log_lines();
  // The logged fields are directory, days, budget and net. A listing gets a budget of 60 and a
  // count only 0.001, since the count needs the total and not the pictures.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "list " + cache + " 3 60 0"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "list " + cache + " 36500 0.001 0"), lines.end());
}

TEST_F(LoaderTest, APhotosErrorIsNotSentToTheHelper) {
  app.put_lib(FAKE_PK_PATH);
  const std::string marker = home.path() + "/helper-ran";
  // This helper would succeed with an empty list, so falling back to it would turn a refusal into
  // "no pictures". The marker file shows whether it was started.
  app.put_helper("#!/bin/sh\ntouch '" + marker + "'\necho '[]'\n");
  auto r = app.run({"list:1"}, fake("denied"));
  EXPECT_EQ(error_of(r[0]), kDenied);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(LoaderTest, BundledLibraryWinsAndHomeCopiesMustBeTheUsers) {
  const std::string scripts = home.path() + "/VeskShots/scripts";
  fs::create_directories(scripts);
  const std::string home_lib = scripts + "/libalbumlink.dylib";
  // The two copies answer differently, "limited" from this one and "authorized" from the bundled
  // one, so the status tells which was loaded.
  fs::copy_file(FAKE_PK_PATH, home_lib);
  ::chmod(home_lib.c_str(), 0644);

  app.put_lib(ALBUMLINK_LIB_PATH);
  auto both = app.run({"native", "maps"});
  EXPECT_EQ(value_of(both[0]), "authorized");
  // Exactly one library is mapped: the home copy is not even opened when the bundled one works.
  ASSERT_EQ(both[1]["value"].size(), 1u) << both[1];
  // Compared in canonical form because the bundled path is found through "bin/..".
  EXPECT_EQ(fs::canonical(both[1]["value"][0].get<std::string>()), fs::canonical(app.lib()));

  fs::remove(app.lib());
  auto only_home = app.run({"native", "maps"}, fake("ok"));
  EXPECT_EQ(value_of(only_home[0]), "limited");
  EXPECT_EQ(only_home[1]["value"], json::array({home_lib}));

  ::chmod(home_lib.c_str(), 0664);
  std::string err;
  // Mode 0664 lets the group write to the home copy, so it is passed over. The error reads as if
  // no library were there; only the log names the file that was refused.
  auto writable = app.run({"native", "native"}, fake("ok"), &err);
  EXPECT_EQ(value_of(writable[0]), "error: " + kMissingLib);
  EXPECT_EQ(value_of(writable[1]), "error: " + kMissingLib);
  EXPECT_NE(err.find(home_lib), std::string::npos) << "the log says why";
}

// A helper script whose behaviour FAKE_HELPER picks; it notes its arguments.
const char* kHelperScript = R"(#!/bin/sh
echo "$@" > "$HOME/helper-args"
case "$FAKE_HELPER" in
  limited) echo '{"status":"limited"}' ;;
  silent) echo '  ' >&2; exit 1 ;;
  boom) echo 'boom' >&2; exit 3 ;;
  hang) sleep 30 & echo $! > "$HOME/helper-child"; wait ;;
  items) echo '[{"uuid":"A","ismissing":true},{"uuid":"B","ismissing":false}]' ;;
  notyet) echo '{"error":"not-authorized","status":"not-determined"}'; exit 2 ;;
  weird) echo '{"error":"not-authorized","status":"weird"}'; exit 2 ;;
  nojson) echo 'oops' ;;
  object) echo '{"a":1}' ;;
  long) i=0; while [ $i -lt 30 ]; do printf '0123456789' >&2; i=$((i+1)); done; exit 5 ;;
  killed) kill -9 $$ ;;
esac
)";

// No library is installed here, so every operation goes to the helper script.
TEST_F(LoaderTest, HelperRoadAnswers) {
  app.put_helper(kHelperScript);
  const std::string cache = home.data_dir() + "/photos_cache";
  std::string digits;
  // Builds 200 characters. The "long" mode writes 300 to standard error, and the message keeps
  // only the first 200.
  for (int i = 0; i < 20; ++i) digits += "0123456789";
  struct Case {
    std::string mode, op;
    std::string value;  // the status text, or the listing error
    std::string args;   // what the helper was given
  };
  // Blank standard error adds nothing after the exit status ("silent"), while real text is kept
  // with its newline ("boom"). "notyet" and "weird" exit with 2 but print a JSON error, and that
  // error is reported instead of the exit status.
  const Case cases[] = {
      {"limited", "auth", "limited", "auth-status"},
      {"silent", "auth", "error: auth-status exit exit status: 1", "auth-status"},
      {"boom", "request", "error: request-auth exit exit status: 3:boom\n", "request-auth"},
      {"killed", "auth", "error: auth-status exit signal: 9 (SIGKILL)", "auth-status"},
      {"notyet", "list:1", kNotYet, "list 1 " + cache},
      {"weird", "list:1", "「照片」未授权(状态:weird)", ""},
      {"object", "list:1", "albumlink-helper 输出不是数组", ""},
      {"long", "list:1", "albumlink-helper exit exit status: 5: " + digits, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto r = app.run({c.op}, {{"FAKE_HELPER", c.mode}});
    // Listing failures are read from the error field, status answers from the value field, even
    // when the value describes an error.
    EXPECT_EQ(c.op.rfind("list", 0) == 0 ? error_of(r[0]) : value_of(r[0]), c.value);
    if (!c.args.empty()) {
      EXPECT_EQ(home.read("helper-args"), c.args + "\n");
    }
  }

  auto items = app.run({"list:3"}, {{"FAKE_HELPER", "items"}});
  ASSERT_TRUE(items[0]["ok"]) << items[0];
  EXPECT_EQ(items[0]["value"].size(), 2u) << "taken as it is, missing items and all";
  auto bad = app.run({"list:1"}, {{"FAKE_HELPER", "nojson"}});
  EXPECT_EQ(error_of(bad[0]).rfind("albumlink-helper 输出不是合法 JSON: ", 0), 0u) << bad[0];
}

// The script would wait 30 seconds for its child. With one-second limits both operations have to
// end well inside the 10-second bound, which holds only if the helper is killed and not waited
// for.
TEST_F(LoaderTest, HungHelperIsKilledAtItsTimeOut) {
  app.put_helper(kHelperScript);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = app.run({"--timeouts=1,1,1", "list:1", "auth"}, {{"FAKE_HELPER", "hang"}});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  const std::string timeout =
      "读「照片」图库超时(1 秒没跑完)—— iCloud「优化存储」下原图要从云端下载。已经下好的会留着,再试一次能接着往下走;"
      "也可以先把扫描范围调小";
  EXPECT_EQ(error_of(r[0]), timeout);
  EXPECT_EQ(value_of(r[1]), "error: " + timeout);

  // What the helper started went with it.
  const pid_t child = std::stoi(home.read("helper-child"));
  // Each run overwrites helper-child, so this is the child of the second operation. Its end may
  // show a little late, so the loop polls up to 100 times at 20 ms, about two seconds.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::string stat = fsx::read_file("/proc/" + std::to_string(child) + "/stat").value_or("");
    // An unreadable stat file means the process is gone. State Z, which follows the bracketed
    // name, is a dead process not yet reaped and counts as gone too.
    gone = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
}

// Without the execute bit the helper exists but cannot be started. The status query settles for
// "unavailable", while asking for access and listing report the system's reason.
TEST_F(LoaderTest, HelperThatCannotStart) {
  app.put_helper(kHelperScript, 0644);
  auto r = app.run({"auth", "request", "list:1"});
  EXPECT_EQ(value_of(r[0]), "unavailable");
  EXPECT_EQ(value_of(r[1]), "error: spawn albumlink-helper: Permission denied (os error 13)");
  EXPECT_EQ(error_of(r[2]), "spawn albumlink-helper: Permission denied (os error 13)");
}

TEST_F(LoaderTest, RealHelperStandsInForAMissingLibrary) {
  fs::copy_file(ALBUMLINK_HELPER_PATH, app.res() + "/albumlink-helper");
  const std::string local = photos.add({"2024-05-10T10:00:00Z"});
  const std::string cloud = photos.add({"2024-05-10T09:00:00Z", {Res{"IMG.PNG", "c", 1, true, 0.05}}});
  photos.add({"2024-05-09T10:00:00Z"});
  // The status starts as undecided and the request turns it into "authorized"; the second "auth"
  // operation has to see that change.
  photos.auth("not-determined", "authorized");
  // A fixed clock and time zone keep the one-day window stable: the two pictures of 10 May fall
  // inside it, and the one from 26 hours before noon does not.
  const std::map<std::string, std::string> env = {{"VESKOS_NOW", "2024-05-10T12:00:00Z"}, {"TZ", "UTC"}};
  auto r = app.run({"auth", "request", "auth", "list:1"}, env);
  EXPECT_EQ(value_of(r[0]), "not-determined");
  EXPECT_EQ(value_of(r[1]), "authorized");
  EXPECT_EQ(value_of(r[2]), "authorized");
  ASSERT_TRUE(r[3]["ok"]) << r[3];
  const json& items = r[3]["value"];
  ASSERT_EQ(items.size(), 2u);
  // Newest first: the 10:00 picture comes before the 09:00 one.
  EXPECT_EQ(items[0]["uuid"], local);
  EXPECT_EQ(items[1]["uuid"], cloud);
  EXPECT_EQ(items[1]["ismissing"], false) << "the helper downloads";
}

}  // namespace
