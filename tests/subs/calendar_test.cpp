#include <gtest/gtest.h>

#include <ctime>

#include "lib/fsx.hpp"
#include "providers/test_env.hpp"
#include "subs/calendar.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

using test_env::ScopedEnv;
using testing_support::invoke;

TEST(CalendarScripts, EscapingAndScriptTexts) {
  // Only the double quote and the backslash gain a backslash; a newline passes through raw. The
  // third input, a backslash and a quote, grows from two characters to four, so the backslash
  // added for the quote is not escaped a second time.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\"b", "a\\\"b"}, {"a\\b", "a\\\\b"}, {"\\\"", "\\\\\\\""}, {"line\nnext", "line\nnext"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(subs::applescript_escape(c.in), c.out) << c.in;

  EXPECT_EQ(subs::tomorrow_event_script("发布会 \"X\""),
            "set theStart to (current date) + (1 * days)\n"
            "set hours of theStart to 19\n"
            "set minutes of theStart to 0\n"
            "set seconds of theStart to 0\n"
            "set theEnd to theStart + (1 * hours)\n"
            "tell application \"Calendar\"\n"
            "\ttell calendar 1\n"
            "\t\tmake new event with properties {summary:\"发布会 \\\"X\\\"\", start date:theStart, end date:theEnd}\n"
            "\tend tell\n"
            "end tell");
  // The day goes to 1 before year and month change, and to its real value last. Otherwise a
  // current date of the 31st would roll over into March as soon as the month became February. Day
  // 30 is passed on for February as it is, and the alarm's -1440 minutes are one day before the
  // start.
  EXPECT_EQ(subs::bill_event_script("N 扣费 ¥15", 2025, 2, 30, "FREQ=\"M\""),
            "set theStart to current date\n"
            "set day of theStart to 1\n"
            "set year of theStart to 2025\n"
            "set month of theStart to 2\n"
            "set day of theStart to 30\n"
            "set hours of theStart to 9\n"
            "set minutes of theStart to 0\n"
            "set seconds of theStart to 0\n"
            "set theEnd to theStart + (30 * minutes)\n"
            "tell application \"Calendar\"\n"
            "\ttell calendar 1\n"
            "\t\tset newEvent to make new event with properties {summary:\"N 扣费 ¥15\", start date:theStart, "
            "end date:theEnd, recurrence:\"FREQ=\\\"M\\\"\"}\n"
            "\t\ttell newEvent\n"
            "\t\t\tmake new display alarm at end with properties {trigger interval:-1440}\n"
            "\t\tend tell\n"
            "\tend tell\n"
            "end tell");
}

TEST(CalendarCommands, RunOsascriptAndReportItsOutcome) {
  testing_support::TempHome home;
  home.write(".veskshots/keep", "");
  testing_support::TempDir tools;
  test_env::ScopedTools scoped(tools.path());
  // Records its arguments (one per line, NUL-free) and fails when the script mentions "FAIL".
  test_env::write_tool(tools, "osascript",
                       "printf '%s\\n' \"$@\" > \"" + tools.file("args") +
                           "\"\ncase \"$2\" in *FAIL*) printf 'nope \\n' >&2; exit 2;; esac\n");
  // Spaces around the date and missing leading zeros are accepted: " 2025-3-5 " reaches the script
  // as 2025, 3 and 5.
  auto ok = invoke("add_subscription_to_calendar",
                   {{"title", "Netflix 扣费 $15.49"}, {"startDate", " 2025-3-5 "}, {"rrule", "FREQ=MONTHLY;INTERVAL=1"}});
  ASSERT_TRUE(ok.ok) << ok.error();
  EXPECT_TRUE(ok.value.is_null());
  const std::string args = fsx::read_file(tools.file("args")).value();
  EXPECT_EQ(args.substr(0, 3), "-e\n");
  EXPECT_NE(args.find("set year of theStart to 2025\nset month of theStart to 3\nset day of theStart to 5\n"),
            std::string::npos);

  // The returned error keeps the tool's stderr untouched, with its trailing space and newline,
  // while the log line has it trimmed. The log keeps the start date as it was typed, spaces
  // included.
  auto bad = invoke("add_to_calendar", {{"title", "FAIL \"x\""}});
  EXPECT_EQ(bad.error(), "osascript: nope \n");
  const std::string log = home.read(".veskshots/debug.log");
  EXPECT_NE(log.find("[add_subscription_to_calendar] title=\"Netflix 扣费 $15.49\" start= 2025-3-5  "
                     "rrule=FREQ=MONTHLY;INTERVAL=1 exit=0 stderr=\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[add_to_calendar] title=\"FAIL \\\"x\\\"\" exit=2 stderr=nope\n"), std::string::npos) << log;

  // Removes the trace of the earlier runs, so that the file's absence after the loop proves each
  // malformed date was refused before a process was started.
  std::remove(tools.file("args").c_str());
  for (const char* d : {"2025/03/05", "2025-03", "2025-03-05-01", "", "-2025-03-05"}) {
    auto r = invoke("add_subscription_to_calendar", {{"title", "t"}, {"startDate", d}, {"rrule", "r"}});
    EXPECT_EQ(r.error(), "start_date 格式应为 YYYY-MM-DD") << d;
  }
  EXPECT_FALSE(fsx::exists(tools.file("args")));

  testing_support::TempDir empty;
  test_env::ScopedTools none(empty.path());
  // PATH is emptied along with the tools directory, so an `osascript` installed on the machine
  // cannot be found and the spawn itself fails.
  ScopedEnv path("PATH", empty.path());
  EXPECT_EQ(invoke("add_to_calendar", {{"title", "t"}}).error(), "spawn osascript: No such file or directory (os error 2)");
}

TEST(CalendarStandIn, KeepsTheEventsInAnICalendarFile) {
  testing_support::TempHome home;
  test_env::ScopedTools tools(test_env::standins_dir());
  // February 2025 has 28 days, so day 30 runs on to 2 March, the date expected in DTSTART below.
  ASSERT_TRUE(invoke("add_subscription_to_calendar",
                     {{"title", "Netflix 扣费 $15.49"}, {"startDate", "2025-02-30"}, {"rrule", "FREQ=MONTHLY;INTERVAL=1"}})
                  .ok);
  ASSERT_TRUE(invoke("add_to_calendar", {{"title", "发布会, \"新品\"\\"}}).ok);
  const std::string ics = home.read(".local/share/veskshots/Calendar.ics");
  // The line ends are part of each expected text. In a summary the comma and the backslash are
  // escaped, but the double quotes are not.
  for (const char* line : {"BEGIN:VCALENDAR\r\n", "DTSTART:20250302T090000\r\n", "DTEND:20250302T093000\r\n",
                           "RRULE:FREQ=MONTHLY;INTERVAL=1\r\n", "TRIGGER:-PT1440M\r\n",
                           "SUMMARY:Netflix 扣费 $15.49\r\n", "SUMMARY:发布会\\, \"新品\"\\\\\r\n", "END:VCALENDAR\r\n"})
    EXPECT_NE(ics.find(line), std::string::npos) << line << "\n" << ics;
  // The start depends on the clock only for its date, which is tomorrow in local time; the hour is
  // always 19:00.
  std::time_t t = std::time(nullptr) + 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char want[40];
  std::strftime(want, sizeof want, "DTSTART:%Y%m%dT190000\r\n", &tm);
  EXPECT_NE(ics.find(want), std::string::npos) << ics;
  EXPECT_EQ(testing_support::file_mode(home.path() + "/.local/share/veskshots/Calendar.ics"), 0600u);

  // What the Calendar app would refuse, and scripts it does not know.
  auto month = invoke("add_subscription_to_calendar", {{"title", "t"}, {"startDate", "2025-13-01"}, {"rrule", "FREQ=DAILY"}});
  EXPECT_EQ(month.error().rfind("osascript: execution error", 0), 0u) << month.error();
  auto other = proc::run({test_env::standins_dir() + "/osascript", "-e", "display dialog \"hi\""});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_FALSE(other.err.empty());
}

// Long titles are folded into lines of at most 75 octets, never inside a
// character, whatever the title's mix of one- and three-octet characters.
TEST(CalendarStandIn, LongTitlesFoldBetweenCharacters) {
  testing_support::TempHome home;
  test_env::ScopedTools tools(test_env::standins_dir());
  std::string title;
  // Forty characters of three octets make 120, well over the limit. The variants with "a" and "ab"
  // in front shift the characters by one and two octets, so the cut is tried at each offset within
  // a character.
  for (int i = 0; i < 40; ++i) title += "扣";
  for (const std::string& t : {title, "a" + title, "ab" + title}) ASSERT_TRUE(invoke("add_to_calendar", {{"title", t}}).ok);
  const std::string ics = home.read(".local/share/veskshots/Calendar.ics");
  std::string unfolded;
  // Steps over the two octets of each line end; a last line without one fails the assertion.
  for (size_t at = 0, end; at < ics.size(); at = end + 2) {
    end = ics.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = ics.substr(at, end - at);
    EXPECT_LE(line.size(), 75u) << line;
    EXPECT_TRUE(fsx::valid_utf8(line)) << line;
    // A leading space marks a continuation: it is dropped and the rest joined to the line before.
    // Other lines get a newline in front, which is why the search below can demand one on both
    // sides of the summary.
    unfolded += (line.rfind(' ', 0) == 0 ? line.substr(1) : "\n" + line);
  }
  for (const std::string& t : {title, "a" + title, "ab" + title})
    EXPECT_NE(unfolded.find("\nSUMMARY:" + t + "\n"), std::string::npos) << t;
}
