/*
 * Recognises a script by matching it character for character against fixed shapes, and writes an
 * event as iCalendar text. read_script tries the Terminal shape, then tomorrow's event, then the
 * dated recurring one; each reader starts its own Cursor at the beginning and must reach the last
 * character, so a failed attempt leaves nothing behind for the next. vevent works in the other
 * direction: text is escaped, times are normalised by local_stamp, and the finished lines are
 * folded. The readers can leave a day or minute out of range in an Event because local_stamp
 * settles it later.
 */
#include "osascript_script.hpp"

#include <cstdlib>

namespace osascript {

// Has to run before fold: a raw line feed left in the text would end the content line early. Going
// byte by byte is fine for UTF-8, whose multi-byte characters contain no ASCII bytes.
std::string ics_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == ';' || c == ',') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

// Lines longer than 75 octets are folded, never inside a UTF-8 sequence:
// a character that would not fit whole goes to the next line. Bytes that
// are no UTF-8 are folded wherever the line is full.
std::string fold(const std::string& line) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(line[i]); };
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const bool lead = (byte(i) & 0xC0) != 0x80;
    size_t len = 1;  // the character's octets: its lead byte and the continuation bytes after it
    while (lead && len < 4 && i + len < line.size() && (byte(i + len) & 0xC0) == 0x80) ++len;
    // n counts the octets already on the current output line. At n = 73 an ASCII letter still
    // fits, while a two-octet character would reach 75 and moves whole to the next line. The
    // second test catches stray continuation bytes, which have no lead byte to measure from.
    if ((lead && n + len > 74) || n >= 75) {
      out += "\r\n ";
      // The space that marks a continuation line counts towards that line's length.
      n = 1;
    }
    out += line[i];
    ++n;
  }
  return out + "\r\n";
}

namespace {

// A cursor over the script that matches fixed text, integers and
// AppleScript string literals.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  // Moves only on a match, so i stays at or below s.size() and substr cannot throw.
  bool lit(std::string_view t) {
    if (s.substr(i, t.size()) != t) return false;
    i += t.size();
    return true;
  }
  std::optional<long long> integer() {
    size_t j = i;
    if (j < s.size() && s[j] == '-') ++j;
    size_t digits = j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    // A lone "-" has no digits and is refused. With at most 15 digits the value fits a long long,
    // so strtoll cannot overflow.
    if (j == digits || j - digits > 15) return std::nullopt;
    long long v = std::strtoll(std::string(s.substr(i, j - i)).c_str(), nullptr, 10);
    i = j;
    return v;
  }
  // The text of a string literal whose opening quote was just matched,
  // up to and including its closing quote.
  std::optional<std::string> string_body() {
    std::string out;
    while (i < s.size()) {
      char c = s[i++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i >= s.size()) return std::nullopt;
      char e = s[i++];
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    return std::nullopt;
  }
  bool done() const { return i == s.size(); }
};

constexpr std::string_view kTellHead = "tell application \"Calendar\"\n\ttell calendar 1\n";

std::optional<Event> tomorrow_event(std::string_view script, const std::tm& now) {
  Cursor c{script};
  if (!c.lit("set theStart to (current date) + (1 * days)\n"
             "set hours of theStart to 19\n"
             "set minutes of theStart to 0\n"
             "set seconds of theStart to 0\n"
             "set theEnd to theStart + (1 * hours)\n") ||
      !c.lit(kTellHead) || !c.lit("\t\tmake new event with properties {summary:\""))
    return std::nullopt;
  auto title = c.string_body();
  // The match is exact to the end: even one line feed after the last "end tell" makes this another
  // script.
  if (!title || !c.lit(", start date:theStart, end date:theEnd}\n\tend tell\nend tell") || !c.done())
    return std::nullopt;
  Event e;
  e.summary = *title;
  e.start = now;
  // On 31 January this gives day 32, which local_stamp turns into 1 February. Stepping the
  // calendar day instead of adding 24 hours keeps 19:00 across a clock change.
  e.start.tm_mday += 1;
  e.start.tm_hour = 19;
  e.start.tm_min = 0;
  e.start.tm_sec = 0;
  e.minutes = 60;
  return e;
}

// Absent when the script is another; a Calendar refusal in `error`.
std::optional<Event> bill_event(std::string_view script, const std::tm& now, std::string& error) {
  Cursor c{script};
  if (!c.lit("set theStart to current date\nset day of theStart to 1\nset year of theStart to ")) return std::nullopt;
  auto y = c.integer();
  if (!y || !c.lit("\nset month of theStart to ")) return std::nullopt;
  auto m = c.integer();
  if (!m || !c.lit("\nset day of theStart to ")) return std::nullopt;
  auto d = c.integer();
  if (!d || !c.lit("\nset hours of theStart to 9\n"
                   "set minutes of theStart to 0\n"
                   "set seconds of theStart to 0\n"
                   "set theEnd to theStart + (30 * minutes)\n") ||
      !c.lit(kTellHead) || !c.lit("\t\tset newEvent to make new event with properties {summary:\""))
    return std::nullopt;
  auto title = c.string_body();
  if (!title || !c.lit(", start date:theStart, end date:theEnd, recurrence:\"")) return std::nullopt;
  auto rule = c.string_body();
  if (!rule || !c.lit("}\n\t\ttell newEvent\n"
                      "\t\t\tmake new display alarm at end with properties {trigger interval:-1440}\n"
                      "\t\tend tell\n\tend tell\nend tell") ||
      !c.done())
    return std::nullopt;
  // What the Calendar app itself refuses.
  if (*m < 1 || *m > 12) error = "execution error: Can’t make " + std::to_string(*m) + " into type month. (-1700)";
  else if (*d < 1 || *d > 31) error = "execution error: Can’t set day of date to " + std::to_string(*d) + ". (-10006)";
  else if (*y < 1 || *y > 9999) error = "execution error: Can’t set year of date to " + std::to_string(*y) + ". (-10006)";
  // vevent writes the rule without escaping, and string_body may have decoded a line feed into it,
  // so only characters that cannot break the RRULE line pass. An earlier date error is kept; an
  // empty rule passes and means a single event.
  for (char ch : *rule)
    if (error.empty() &&
        !((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '=' || ch == ';' || ch == ',' || ch == '-' ||
          ch == '+' || ch == ':'))
      error = "execution error: Calendar got an error: the recurrence rule is not valid. (-10000)";
  // Nothing returned but error set means "recognised and refused", which read_script tells apart
  // from "some other script".
  if (!error.empty()) return std::nullopt;
  Event e;
  e.summary = *title;
  e.start = now;
  e.start.tm_mday = 1;
  // tm counts years from 1900 and months from 0: March 2025 becomes 125 and 2. The range checks
  // above make these casts lossless.
  e.start.tm_year = static_cast<int>(*y - 1900);
  e.start.tm_mon = static_cast<int>(*m - 1);
  e.start.tm_mday = static_cast<int>(*d);  // past the month's end rolls over, as Calendar does
  e.start.tm_hour = 9;
  e.start.tm_min = 0;
  e.start.tm_sec = 0;
  e.minutes = 30;
  e.rrule = *rule;
  e.alarm_day_before = true;
  return e;
}

std::optional<std::string> terminal_line(std::string_view script) {
  Cursor c{script};
  if (!c.lit("tell application \"Terminal\"\nactivate\ndo script \"")) return std::nullopt;
  auto line = c.string_body();
  if (!line || !c.lit("\nend tell") || !c.done()) return std::nullopt;
  return line;
}

std::string local_stamp(std::tm t) {
  // Lets mktime find out whether summer time applies on that date, instead of trusting the flag
  // copied from today. mktime also carries fields over: 31 April 09:00 comes out as
  // 20250501T090000 in 2025.
  t.tm_isdst = -1;
  std::time_t when = std::mktime(&t);
  std::tm n{};
  localtime_r(&when, &n);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &n);
  return buf;
}

}  // namespace

std::string vevent(const Event& e, const std::string& uid, const std::string& stamp) {
  std::tm end = e.start;
  // May pass 59: 19:00 plus 60 minutes is minute 60, which local_stamp writes as 20:00.
  end.tm_min += e.minutes;
  std::string v = "BEGIN:VEVENT\r\n";
  v += fold("UID:" + uid);
  v += fold("DTSTAMP:" + stamp);
  v += fold("DTSTART:" + local_stamp(e.start));
  v += fold("DTEND:" + local_stamp(end));
  v += fold("SUMMARY:" + ics_text(e.summary));
  // Not passed through ics_text, since ";" and "," are separators inside a rule and must stay
  // bare.
  if (!e.rrule.empty()) v += fold("RRULE:" + e.rrule);
  if (e.alarm_day_before)
    v += "BEGIN:VALARM\r\nACTION:DISPLAY\r\n" + fold("DESCRIPTION:" + ics_text(e.summary)) +
         "TRIGGER:-PT1440M\r\nEND:VALARM\r\n";
  return v + "END:VEVENT\r\n";
}

Request read_script(std::string_view script, const std::tm& now) {
  Request r;
  if (auto line = terminal_line(script)) {
    r.terminal_line = std::move(*line);
    return r;
  }
  r.event = tomorrow_event(script, now);
  if (!r.event) r.event = bill_event(script, now, r.error);
  // Only when bill_event gave no reason of its own; its refusal text must reach the caller
  // unchanged.
  if (!r.event && r.error.empty()) r.error = "osascript (VeskOS stand-in): this script is not one of the scripts it knows";
  return r;
}

}  // namespace osascript
