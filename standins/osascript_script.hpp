#pragma once
// The scripts the `osascript` stand-in understands, read without side
// effects, and the iCalendar text of an event: kept apart from the program
// so that any script text can be tried against the reader.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace osascript {

struct Event {
  std::string summary;
  std::tm start{};
  int minutes = 60;
  std::string rrule;  // empty: a single event
  bool alarm_day_before = false;
};

// What a script asks for: a Calendar event, a line for a new Terminal
// window, or, with `error` set, nothing (the script is refused with that
// text, as osascript refuses a script it cannot run). `now` is the local
// time the event dates start from.
struct Request {
  std::optional<Event> event;
  std::optional<std::string> terminal_line;
  std::string error;
};
Request read_script(std::string_view script, const std::tm& now);

// TEXT value escaping (backslash, ";", ",", line feeds; carriage returns dropped).
std::string ics_text(const std::string& s);
// One content line, folded past 75 octets (never inside a UTF-8 sequence), with its CRLF.
std::string fold(const std::string& line);
// The VEVENT block (with its alarm) of an event; `stamp` is the UTC creation time "YYYYMMDDTHHMMSSZ".
std::string vevent(const Event& e, const std::string& uid, const std::string& stamp);

}  // namespace osascript
