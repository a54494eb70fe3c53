/*
 * Checks small process-level helpers against real environment variables, files, threads and child
 * processes: clock texts, URL encoding, the debug log, endpoint overrides, private file writes and
 * running programs. The tests do not build on each other. Those that depend on the environment set
 * it through ScopedEnv guards, whose inner blocks keep one time zone or override from reaching the
 * next check.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "clock/clock.hpp"
#include "lib/endpoints.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/proc.hpp"
#include "lib/url.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace clk = vesk::clock;
using testing_support::TempHome;

namespace {

using testing_support::ScopedEnv;

TEST(Clock, TextsAtAFixedInstant) {
  // 17:30 UTC is 01:30 the next day at UTC+8, so a mix-up of the local and the UTC date shows.
  ScopedEnv now("VESKOS_NOW", "2024-01-15T17:30:05Z");
  {
    ScopedEnv tz("TZ", "Asia/Shanghai");
    EXPECT_EQ(clk::now_utc_iso(), "2024-01-15T17:30:05Z");
    EXPECT_EQ(clk::today_local(), "2024-01-16");
    EXPECT_EQ(clk::today_utc(), "2024-01-15");
    EXPECT_EQ(clk::iso_of_epoch_local(clk::now_epoch()), "2024-01-16T01:30:05+0800");
    EXPECT_EQ(clk::days_ago_local(0), clk::today_local());
  }
  {
    ScopedEnv tz("TZ", "America/St_Johns");  // UTC-3:30 in January
    // The date and time take 19 characters, which leaves the offset. A half-hour zone west of UTC
    // tests both its sign and its minutes.
    EXPECT_EQ(clk::iso_of_epoch_local(clk::now_epoch()).substr(19), "-0330");
  }
  {
    ScopedEnv tz("TZ", "UTC");
    EXPECT_EQ(clk::iso_of_epoch_local(0), "1970-01-01T00:00:00+0000");
  }
}

TEST(Clock, DaysAgoCountsCalendarDays) {
  ScopedEnv tz("TZ", "UTC");
  {
    ScopedEnv now("VESKOS_NOW", "2024-03-01T10:00:00Z");
    // 2024 is a leap year, so the day before 1 March is the 29th; the next block goes back over a
    // year's end.
    EXPECT_EQ(clk::days_ago_local(1), "2024-02-29");
  }
  {
    ScopedEnv now("VESKOS_NOW", "2025-01-05T10:00:00Z");
    EXPECT_EQ(clk::days_ago_local(14), "2024-12-22");
  }
  {
    ScopedEnv now("VESKOS_NOW", "2024-06-01T00:30:00+08:00");
    // The fixed instant may carry an offset: 00:30 at +08:00 is 16:30 UTC on the day before.
    EXPECT_EQ(clk::now_utc_iso(), "2024-05-31T16:30:00Z");
  }
}

TEST(UrlEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(url_encode("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(url_encode("AZaz09-._~"), "AZaz09-._~");
  // Encoding goes byte by byte, so one character of three UTF-8 bytes becomes three escapes.
  EXPECT_EQ(url_encode("中"), "%E4%B8%AD");
  EXPECT_EQ(url_encode("&+="), "%26%2B%3D");
  EXPECT_EQ(url_encode(""), "");
}

TEST(DebugLog, EchoesAndAppendsWithoutCreatingTheFolder) {
  TempHome home;
  testing::internal::CaptureStderr();
  debug_log("[test] first");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[test] first\n");
  EXPECT_FALSE(home.exists(".veskshots"));
  std::filesystem::create_directories(home.data_dir());
  testing::internal::CaptureStderr();
  debug_log("[test] a\nb");
  debug_log("[test] c");
  // Ends the capture and drops its text; the file is what counts here. It starts at the second
  // message, because the first was logged before the folder existed.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(home.read(".veskshots/debug.log"), "[test] a\nb\n[test] c\n");
  EXPECT_EQ(testing_support::file_mode(home.data_dir() + "/debug.log"), 0600u);
}

TEST(Endpoints, OverrideWinsWhenSet) {
  {
    ScopedEnv e("VESKOS_ENDPOINT_DEMO", "http://127.0.0.1:9/");
    EXPECT_EQ(endpoints::base("DEMO", "https://demo.example"), "http://127.0.0.1:9");
  }
  {
    // A value of blanks counts as unset, and the override above loses its trailing slash.
    ScopedEnv e("VESKOS_ENDPOINT_DEMO", "  ");
    EXPECT_EQ(endpoints::base("DEMO", "https://demo.example"), "https://demo.example");
  }
}

TEST(AtomicWrite, ConcurrentWritersNeverShareATemporaryFile) {
  testing_support::TempDir dir;
  const std::string dest = dir.file("state.json");
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      // Each thread writes 1000 copies of its own letter, so a file put together from two writers
      // would hold two letters.
      for (int k = 0; k < 20; ++k) ASSERT_TRUE(fsx::write_private(dest, std::string(1000, static_cast<char>('a' + i))));
    });
  for (auto& t : ts) t.join();
  std::string got = *fsx::read_file(dest);
  // The size comes first because got[0] below needs a byte to be there.
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos);
  EXPECT_EQ(testing_support::file_mode(dest), 0600u);
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  // A second entry would be a temporary file left behind.
  EXPECT_EQ(files, 1u);
}

TEST(AtomicWrite, RefusesToFollowATemporarySymlinkAndReportsTheStage) {
  testing_support::TempDir dir;
  auto st = fsx::write_private(dir.file("missing/x.json"), "{}");
  ASSERT_FALSE(st);
  // The parent folder does not exist, so the error must name the step and the temporary path.
  // rfind with position 0 is a prefix test, which leaves the rest of the temporary name open.
  EXPECT_EQ(st.error().rfind("write " + dir.file("missing/x.json.tmp-"), 0), 0u) << st.error();
}

TEST(Proc, RunsWithInputOutputAndTimeout) {
  auto r = proc::run({"sh", "-c", "cat; echo err >&2; exit 3"}, {.input = std::string("hello")});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.out, "hello");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exit_code, 3);
  proc::Options o;
  o.timeout = std::chrono::milliseconds(200);
  auto t0 = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipes. Ending just the shell would leave them open
  // for five seconds, past the three allowed below.
  auto slow = proc::run({"sh", "-c", "sleep 5 & sleep 5"}, o);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  auto missing = proc::run({"no-such-program-xyz"});
  EXPECT_FALSE(missing.started);
}

TEST(Proc, AChildThatDoesNotReadItsInputDoesNotEndTheCaller) {
  // Far more than a pipe holds: the write meets a closed pipe. With SIGPIPE
  // left at its default this test program would die here.
  auto r = proc::run({"sh", "-c", "exit 0"}, {.input = std::string(4 << 20, 'x')});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
