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
#include <sstream>
#include <string>
#include <vector>

#include "osascript_script.hpp"

extern char** environ;

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::exit(1);
}

// ---- Terminal ------------------------------------------------------------------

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

void add_event(const osascript::Event& e) {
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
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string uid = std::string(stamp) + "-" + std::to_string(getpid()) + "-1@osascript.veskos";
  cal.insert(at, osascript::vevent(e, uid, stamp));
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
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const osascript::Request r = osascript::read_script(script, local);
  if (!r.error.empty()) die(r.error);
  if (r.terminal_line) run_in_terminal(*r.terminal_line);
  else add_event(*r.event);
  return 0;
}
