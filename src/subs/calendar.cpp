/*
 * Builds AppleScript texts for the Calendar app and runs them through osascript. Titles and the
 * recurrence rule are escaped before they are placed inside quoted script strings. Both commands
 * follow the same path: build the script, run it, log the outcome, then turn the exit state into a
 * status. A program that could not be started is reported apart from a script that ran and failed.
 */
#include "subs/calendar.hpp"

#include "lib/log.hpp"
#include "lib/proc.hpp"
#include "lib/record.hpp"
#include "lib/utext.hpp"
#include "subs/subscription.hpp"

namespace subs {

std::string applescript_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}

std::string tomorrow_event_script(const std::string& title) {
  // The day is added before the clock is set, so the event runs from 19:00 to 20:00 tomorrow
  // whatever the time is now.
  return "set theStart to (current date) + (1 * days)\n"
         "set hours of theStart to 19\n"
         "set minutes of theStart to 0\n"
         "set seconds of theStart to 0\n"
         "set theEnd to theStart + (1 * hours)\n"
         "tell application \"Calendar\"\n"
         "\ttell calendar 1\n"
         "\t\tmake new event with properties {summary:\"" +
         applescript_escape(title) +
         "\", start date:theStart, end date:theEnd}\n"
         "\tend tell\n"
         "end tell";
}

std::string bill_event_script(const std::string& title, int64_t y, int64_t m, int64_t d, const std::string& rrule) {
  // The day goes to 1 before year and month change, and the real day is set last. On the 31st,
  // setting the month to February directly would roll the date over into March.
  return "set theStart to current date\n"
         "set day of theStart to 1\n"
         "set year of theStart to " +
         std::to_string(y) + "\nset month of theStart to " + std::to_string(m) +
         "\nset day of theStart to " + std::to_string(d) +
         "\n"
         "set hours of theStart to 9\n"
         "set minutes of theStart to 0\n"
         "set seconds of theStart to 0\n"
         "set theEnd to theStart + (30 * minutes)\n"
         "tell application \"Calendar\"\n"
         "\ttell calendar 1\n"
         "\t\tset newEvent to make new event with properties {summary:\"" +
         applescript_escape(title) + "\", start date:theStart, end date:theEnd, recurrence:\"" +
         applescript_escape(rrule) +
         "\"}\n"
         "\t\ttell newEvent\n"
         "\t\t\tmake new display alarm at end with properties {trigger interval:-1440}\n"
         "\t\tend tell\n"
         "\tend tell\n"
         "end tell";
}

namespace {

struct Ran {
  proc::Output out;
  std::string exit;  // the code, or "none" when a signal ended it
};

Result<Ran> run_script(const std::string& script) {
  proc::Options o;
  o.input = std::string();
  Ran r{proc::run({"osascript", "-e", script}, o), ""};
  if (!r.out.started) return Err("spawn osascript: " + r.out.start_error);
  // Text for the log line; finish looks at the raw code and signal instead.
  r.exit = r.out.signal ? "none" : std::to_string(r.out.exit_code);
  return r;
}

Status finish(const Ran& r) {
  // Both are tested, since a run ended by a signal is no success even when its code reads 0.
  if (r.out.exit_code == 0 && !r.out.signal) return {};
  return Err("osascript: " + utext::utf8_lossy(r.out.err));
}

}  // namespace

Status add_to_calendar(const std::string& title) {
  auto r = run_script(tomorrow_event_script(title));
  if (!r) return Err(r.error());
  // Logged before finish judges the run, so failed scripts leave their exit and error text in the
  // log as well.
  debug_log("[add_to_calendar] title=" + rec::debug_quote(title) + " exit=" + r->exit +
            " stderr=" + utext::trim(utext::utf8_lossy(r->out.err)));
  return finish(*r);
}

Status add_subscription_to_calendar(const std::string& title, const std::string& start_date, const std::string& rrule) {
  // The date is read before the script is built, so numbers, not the caller's text, go into its
  // date lines.
  auto ymd = parse_ymd(start_date);
  if (!ymd) return Err("start_date 格式应为 YYYY-MM-DD");
  auto r = run_script(bill_event_script(title, ymd->y, ymd->m, ymd->d, rrule));
  if (!r) return Err(r.error());
  debug_log("[add_subscription_to_calendar] title=" + rec::debug_quote(title) + " start=" + start_date +
            " rrule=" + rrule + " exit=" + r->exit + " stderr=" + utext::trim(utext::utf8_lossy(r->out.err)));
  return finish(*r);
}

}  // namespace subs
