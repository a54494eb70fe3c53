// `osascript -e SCRIPT` for the scripts the app sends:
// - the two Calendar scripts: a one-hour event tomorrow at 19:00, and a
//   recurring half-hour event at 09:00 on a given date with a display alarm a
//   day ahead. The events go into an iCalendar file,
//   "$XDG_DATA_HOME/veskshots/Calendar.ics" (~/.local/share when
//   XDG_DATA_HOME is unset), which calendar programs can import;
// - the Terminal script (tell application "Terminal", activate, do script
//   LINE, end tell): a new window of the desktop's terminal emulator runs
//   LINE with /bin/sh and then stays open with the user's shell, as a
//   Terminal window does. The stand-in returns once the terminal has started.
// Any other script is refused with exit status 1, as osascript refuses a
// script it cannot run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Event {
  std::string summary;
  std::tm start{};
  int minutes = 60;
  std::string rrule;       // empty: a single event
  bool alarm_day_before = false;
};

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::exit(1);
}

// A cursor over the script that matches fixed text, integers and
// AppleScript string literals.
struct Cursor {
  std::string_view s;
  size_t i = 0;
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

std::optional<Event> tomorrow_event(std::string_view script) {
  Cursor c{script};
  if (!c.lit("set theStart to (current date) + (1 * days)\n"
             "set hours of theStart to 19\n"
             "set minutes of theStart to 0\n"
             "set seconds of theStart to 0\n"
             "set theEnd to theStart + (1 * hours)\n") ||
      !c.lit(kTellHead) || !c.lit("\t\tmake new event with properties {summary:\""))
    return std::nullopt;
  auto title = c.string_body();
  if (!title || !c.lit(", start date:theStart, end date:theEnd}\n\tend tell\nend tell") || !c.done())
    return std::nullopt;
  Event e;
  e.summary = *title;
  std::time_t now = std::time(nullptr);
  localtime_r(&now, &e.start);
  e.start.tm_mday += 1;
  e.start.tm_hour = 19;
  e.start.tm_min = 0;
  e.start.tm_sec = 0;
  e.minutes = 60;
  return e;
}

std::optional<Event> bill_event(std::string_view script) {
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
  if (*m < 1 || *m > 12) die("execution error: Can’t make " + std::to_string(*m) + " into type month. (-1700)");
  if (*d < 1 || *d > 31) die("execution error: Can’t set day of date to " + std::to_string(*d) + ". (-10006)");
  if (*y < 1 || *y > 9999) die("execution error: Can’t set year of date to " + std::to_string(*y) + ". (-10006)");
  for (char ch : *rule)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '=' || ch == ';' || ch == ',' || ch == '-' ||
          ch == '+' || ch == ':'))
      die("execution error: Calendar got an error: the recurrence rule is not valid. (-10000)");
  Event e;
  e.summary = *title;
  std::time_t now = std::time(nullptr);
  localtime_r(&now, &e.start);
  e.start.tm_mday = 1;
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

// ---- Terminal ------------------------------------------------------------------

std::optional<std::string> terminal_line(std::string_view script) {
  Cursor c{script};
  if (!c.lit("tell application \"Terminal\"\nactivate\ndo script \"")) return std::nullopt;
  auto line = c.string_body();
  if (!line || !c.lit("\nend tell") || !c.done()) return std::nullopt;
  return line;
}

// Starts the first terminal emulator found, detached (its own session, no
// inherited output, so the caller collecting our output is not held up).
void run_in_terminal(const std::string& line) {
  const std::string script = line + "\nexec \"${SHELL:-/bin/sh}\"";
  // The Debian alternative first; its "-e" takes the program and its arguments.
  const std::pair<const char*, const char*> terminals[] = {
      {"x-terminal-emulator", "-e"}, {"gnome-terminal", "--"}, {"konsole", "-e"},
      {"xfce4-terminal", "-x"},      {"xterm", "-e"},
  };
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  for (const auto& [prog, flag] : terminals) {
    const char* argv[] = {prog, flag, "/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, prog, &fa, &attr, const_cast<char* const*>(argv), environ);
    if (rc == 0) return;
    if (rc != ENOENT && rc != EACCES) die(std::string("execution error: ") + prog + ": " + std::strerror(rc) + " (-10810)");
  }
  die("execution error: Terminal got an error: no terminal emulator found "
      "(x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal, xterm). (-10814)");
}

// ---- iCalendar ---------------------------------------------------------------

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

// Lines longer than 75 octets are folded, never inside a UTF-8 sequence.
std::string fold(const std::string& line) {
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    bool lead = (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    if (lead && n >= 74) {
      out += "\r\n ";
      n = 1;
    }
    out += line[i];
    ++n;
  }
  return out + "\r\n";
}

std::string local_stamp(std::tm t) {
  t.tm_isdst = -1;
  std::time_t when = std::mktime(&t);
  std::tm n{};
  localtime_r(&when, &n);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &n);
  return buf;
}

std::string vevent(const Event& e) {
  std::tm end = e.start;
  end.tm_min += e.minutes;
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  static unsigned seq = 0;
  std::ostringstream uid;
  uid << stamp << "-" << getpid() << "-" << ++seq << "@osascript.veskos";
  std::string v = "BEGIN:VEVENT\r\n";
  v += fold("UID:" + uid.str());
  v += fold(std::string("DTSTAMP:") + stamp);
  v += fold("DTSTART:" + local_stamp(e.start));
  v += fold("DTEND:" + local_stamp(end));
  v += fold("SUMMARY:" + ics_text(e.summary));
  if (!e.rrule.empty()) v += fold("RRULE:" + e.rrule);
  if (e.alarm_day_before)
    v += "BEGIN:VALARM\r\nACTION:DISPLAY\r\n" + fold("DESCRIPTION:" + ics_text(e.summary)) +
         "TRIGGER:-PT1440M\r\nEND:VALARM\r\n";
  return v + "END:VEVENT\r\n";
}

std::string data_home() {
  const char* x = std::getenv("XDG_DATA_HOME");
  if (x && *x == '/') return x;
  const char* h = std::getenv("HOME");
  if (!h || !*h) die("osascript: no HOME to keep the calendar in");
  return std::string(h) + "/.local/share";
}

void mkdirs(const std::string& dir) {
  for (size_t p = 1; p <= dir.size(); ++p)
    if (p == dir.size() || dir[p] == '/') ::mkdir(dir.substr(0, p).c_str(), 0700);
}

void add_event(const Event& e) {
  const std::string dir = data_home() + "/veskshots";
  mkdirs(dir);
  const std::string path = dir + "/Calendar.ics";
  // Several scripts may run at once: one writer at a time, each re-reading.
  int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) die("osascript: lock " + path + ": " + std::strerror(errno));
  std::string cal;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    cal = ss.str();
  }
  const std::string tail = "END:VCALENDAR\r\n";
  size_t at = cal.rfind(tail);
  if (at == std::string::npos) {
    if (!cal.empty()) {
      // Not ours to repair: keep it and start afresh beside it.
      std::rename(path.c_str(), (path + ".bad").c_str());
    }
    cal = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//VeskOS//osascript stand-in//EN\r\n" + tail;
    at = cal.size() - tail.size();
  }
  cal.insert(at, vevent(e));
  const std::string tmp = path + ".tmp-" + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) die("osascript: write " + tmp + ": " + std::strerror(errno));
  size_t off = 0;
  while (off < cal.size()) {
    ssize_t w = ::write(fd, cal.data() + off, cal.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      ::unlink(tmp.c_str());
      die("osascript: write " + tmp + ": " + std::strerror(errno));
    }
    off += static_cast<size_t>(w);
  }
  ::fsync(fd);
  ::close(fd);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    die("osascript: rename " + path + ": " + std::strerror(errno));
  }
  ::close(lock);
}

}  // namespace

int main(int argc, char** argv) {
  std::string script;
  bool any = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-e") != 0 || i + 1 >= argc)
      die("osascript (VeskOS stand-in): only -e SCRIPT is supported");
    if (any) script += "\n";
    script += argv[++i];
    any = true;
  }
  if (!any) die("osascript (VeskOS stand-in): only -e SCRIPT is supported");
  if (auto line = terminal_line(script)) {
    run_in_terminal(*line);
    return 0;
  }
  std::optional<Event> e = tomorrow_event(script);
  if (!e) e = bill_event(script);
  if (!e) die("osascript (VeskOS stand-in): this script is not one of the scripts it knows");
  add_event(*e);
  return 0;
}
