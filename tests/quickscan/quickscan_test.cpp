// The quick scan runs on its own thread; the tests start it through the
// command table and poll its status (short intervals, bounded waits). The
// python engine's interpreter is a small shell script that records its
// arguments and runs ingest.py with /bin/sh.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "albumlink/standin_fixture.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "quickscan/quickscan.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testing_support::invoke;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {


json status() {
  auto a = invoke("get_quick_scan_status");
  EXPECT_TRUE(a.ok) << a.error();
  return a.value;
}

// Waits (bounded) until no scan runs and answers the final status.
json wait_idle() {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (quickscan::QS_RUNNING.load() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return status();
}

json st(bool running, const json& last_error) { return json{{"running", running}, {"last_error", last_error}}; }

class QuickScanPython : public ::testing::Test {
 protected:
  TempHome home;
  TempDir tmp;
  std::string digest = tmp.file("digest");
  std::string script = digest + "/scripts/ingest.py";
  std::string gate = tmp.file("gate");

  void SetUp() override {
    tmp.write("py", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + tmp.file("args") + "'\nexec /bin/sh \"$@\"\n", 0755);
    testing_support::edit_config([&](config::AppConfig& c) {
      c.engine = "python";
      c.py_bin = tmp.file("py");
      c.digest_root = digest;
    });
  }
  void TearDown() override { wait_idle(); }
  // ingest.py with `body` as its shell text.
  void ingest(const std::string& body) { tmp.write("digest/scripts/ingest.py", body); }
  // A script that holds until the gate file appears.
  std::string held(const std::string& then) {
    return "while [ ! -e '" + gate + "' ]; do sleep 0.01; done\n" + then;
  }
};

TEST_F(QuickScanPython, OneScanAtATimeAndTheErrorOutlivesIt) {
  ingest(held("echo first >&2\necho 'second line' >&2\nexit 2\n"));
  auto first = invoke("quick_scan_today");
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value, json(nullptr));
  EXPECT_EQ(status(), st(true, nullptr));
  auto second = invoke("quick_scan_today");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error(), "已在快扫中");

  tmp.write("gate", "");
  EXPECT_EQ(wait_idle(), st(false, "ingest.py exit exit status: 2: second line"));
  EXPECT_EQ(fsx::read_file(tmp.file("args")).value_or(""), script + "\n--days\n1\n") << "one run, these arguments";
  EXPECT_EQ(status(), st(false, "ingest.py exit exit status: 2: second line")) << "kept while idle";

  // The next scan clears the error as it starts; its success keeps it clear.
  fs::remove(gate);
  ingest(held("exit 0\n"));
  ASSERT_TRUE(invoke("quick_scan_today").ok);
  EXPECT_EQ(status(), st(true, nullptr));
  tmp.write("gate", "");
  EXPECT_EQ(wait_idle(), st(false, nullptr));

  const std::string log = fsx::read_file(home.data_dir() + "/debug.log").value_or("");
  EXPECT_NE(log.find("[quick-scan] starting (engine=python)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[quick-scan] failed: ingest.py exit exit status: 2: second line\n"), std::string::npos);
  EXPECT_NE(log.find("[quick-scan] done\n"), std::string::npos);
}

TEST_F(QuickScanPython, OutcomesOfTheScript) {
  struct Case {
    const char* name;
    std::optional<std::string> body;  // none: no ingest.py at all
    std::string interpreter;          // empty: the recording one
    json last_error;
  };
  const std::vector<Case> cases = {
      {"success, output ignored", "echo lots of output\necho warn >&2\n", "", nullptr},
      {"nothing on stderr", "exit 1\n", "", "ingest.py exit exit status: 1: "},
      {"tail trimmed, CRLF line", "printf 'a\\r\\nlast one\\r\\n\\n  \\n' >&2\nexit 3\n", "", "ingest.py exit exit status: 3: last one"},
      {"invalid UTF-8 replaced", "printf 'bad \\377 byte\\n' >&2\nexit 4\n", "", "ingest.py exit exit status: 4: bad \xEF\xBF\xBD byte"},
      {"killed by a signal", "kill -9 $$\n", "", "ingest.py exit signal: 9 (SIGKILL): "},
      {"missing script", std::nullopt, "/bin/sh",
       "ingest.py exit exit status: 2: /bin/sh: 0: cannot open " + script + ": No such file"},
      {"interpreter missing", "exit 0\n", "/nonexistent/python3",
       "起不来 /nonexistent/python3:No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(script);
    if (c.body) ingest(*c.body);
    if (!c.interpreter.empty()) testing_support::edit_config([&](config::AppConfig& cfg) { cfg.py_bin = c.interpreter; });
    ASSERT_TRUE(invoke("quick_scan_today").ok);
    EXPECT_EQ(wait_idle(), st(false, c.last_error));
    testing_support::edit_config([&](config::AppConfig& cfg) { cfg.py_bin = tmp.file("py"); });
  }
}

// The native scan against the stand-in photo library, with one watched folder.
class QuickScanNative : public ::testing::Test {
 protected:
  standin_fixture::FixedClock clock{"2024-05-10T12:00:00Z", "UTC"};
  TempHome home;
  TempDir tmp;
  standin_fixture::Library lib{tmp.file("library")};

  void TearDown() override { wait_idle(); }
  std::string log() const { return fsx::read_file(home.data_dir() + "/debug.log").value_or(""); }
  static size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
  }
};

TEST_F(QuickScanNative, ImportsFoldersAndListsTheFirstEnabledPhotosSource) {
  lib.auth("authorized");
  lib.add({"2024-05-10T10:00:00Z"});
  lib.add({"2024-05-10T09:00:00Z"});
  lib.add({"2024-05-01T09:00:00Z"});  // outside the last day
  // A settled image in a watched folder (an hour old, above the size floor).
  std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "quick";
  png.resize(20000, 'x');
  tmp.write("watched/shot.png", png);
  struct timespec t[2] = {{1715338800, 0}, {1715338800, 0}};  // 11:00Z
  ASSERT_EQ(::utimensat(AT_FDCWD, tmp.file("watched/shot.png").c_str(), t, 0), 0);

  testing_support::edit_config([&](config::AppConfig& c) {
    c.engine = "Python";  // not exactly "python": native
    auto off = config::SourceCfg::photos();
    off.enabled = false;
    c.sources = {off, config::SourceCfg::folder(tmp.file("watched")), config::SourceCfg::photos(),
                 config::SourceCfg::photos()};
  });
  ASSERT_TRUE(invoke("quick_scan_today").ok);
  EXPECT_EQ(wait_idle(), st(false, nullptr));
  const std::string l = log();
  EXPECT_NE(l.find("[quick-scan] starting (engine=native)\n"), std::string::npos) << l;
  EXPECT_EQ(count(l, "[quick-scan] photos: "), 1u) << "one listing however many sources";
  EXPECT_NE(l.find("[quick-scan] photos: 2 张\n"), std::string::npos) << l;
  EXPECT_NE(l.find("[quick-scan] done\n"), std::string::npos);
  size_t copies = 0;
  for (const auto& e : fs::directory_iterator(config::imports_dir())) copies += e.path().extension() == ".png";
  EXPECT_EQ(copies, 1u) << "the watched folder was imported";

  // A listing failure is the scan's error; without an enabled Photos source
  // the same unreachable library does not matter.
  lib.auth("denied");
  ASSERT_TRUE(invoke("quick_scan_today").ok);
  EXPECT_EQ(wait_idle(), st(false, "「照片」访问被拒绝 —— 系统设置 › 隐私与安全性 › 照片 里打开 VeskOS"));
  testing_support::edit_config([&](config::AppConfig& c) {
    for (auto& s : c.sources)
      if (s.kind == "photos") s.enabled = false;
  });
  ASSERT_TRUE(invoke("quick_scan_today").ok);
  EXPECT_EQ(wait_idle(), st(false, nullptr));
}

TEST(QuickScanCommands, FreshHomeThroughTheCommandTool) {
  TempHome home;
  auto run = [&](const std::string& name) {
    proc::Options o;
    o.env_set = {{"HOME", home.path()}};
    o.timeout = std::chrono::seconds(60);
    return proc::run({std::string(VESK_BUILD_DIR) + "/vesk-invoke", name}, o);
  };
  auto s = run("get_quick_scan_status");
  EXPECT_EQ(s.exit_code, 0) << s.err;
  EXPECT_EQ(s.out, "{\"running\":false,\"last_error\":null}\n");
  auto q = run("quick_scan_today");
  EXPECT_EQ(q.exit_code, 0) << q.err;
  EXPECT_EQ(q.out, "null\n");
}

}  // namespace
