// The osascript stand-in's script reader on arbitrary script text: an
// event, a Terminal line or a refusal with its reason, never a crash; the
// iCalendar text of an event is well-formed whatever its title holds: CRLF
// lines of at most 75 octets, no line break of the title's own, and only
// the event's (and its alarm's) BEGIN and END lines.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "common.hpp"
#include "osascript_script.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  std::tm now{};
  now.tm_year = 126, now.tm_mon = 5, now.tm_mday = 1, now.tm_hour = 12;
  const osascript::Request r = osascript::read_script(script, now);
  if (r.error.empty() == !(r.event || r.terminal_line)) fuzz::broken("neither a request nor a refusal");
  if (!r.event) return 0;
  const std::string v = osascript::vevent(*r.event, "20260601T040000Z-1-1@osascript.veskos", "20260601T040000Z");
  size_t begins = 0, at = 0;
  while (at < v.size()) {
    const size_t end = v.find("\r\n", at);
    if (end == std::string::npos) fuzz::broken("a line without its CRLF");
    const std::string_view line(v.data() + at, end - at);
    if (line.size() > 75) fuzz::broken("a line longer than 75 octets");
    if (line.find_first_of("\r\n") != std::string_view::npos) fuzz::broken("a bare line break inside a line");
    if (line.rfind("BEGIN:", 0) == 0) ++begins;
    at = end + 2;
  }
  if (begins != (r.event->alarm_day_before ? 2u : 1u)) fuzz::broken("a title that opened a calendar component");
  return 0;
}
