#pragma once
// Running outside programs: argument vectors only (never a shell string),
// optional standard input, captured output, and a time-out that kills the
// whole process group.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace proc {

struct Options {
  std::optional<std::string> input;                  // written to stdin, then closed
  std::optional<std::chrono::milliseconds> timeout;  // none: wait for the end
  std::map<std::string, std::string> env_set;        // added to / replacing the environment
  std::vector<std::string> env_unset;
  std::optional<std::string> cwd;
};

struct Output {
  bool started = false;
  std::string start_error;  // why it could not be started (os error text)
  std::string missing_pipe; // "stdout" or "stderr" when that pipe could not be made (not started)
  bool timed_out = false;
  int exit_code = -1;       // -1 when killed by a signal
  int signal = 0;
  int wait_status = 0;      // as waitpid reported it
  std::string out;
  std::string err;
  bool ok() const { return started && !timed_out && exit_code == 0; }
};

// argv[0] is looked up in PATH when it holds no "/".
Output run(const std::vector<std::string>& argv, const Options& opts = {});

// Folder of the app's stand-in tools; when set, children see it first in PATH.
void set_tools_dir(const std::string& dir);
std::string tools_dir();
// PATH as children see it.
std::string child_path();
// Full path of a program found in the children's PATH, or absent.
std::optional<std::string> which(const std::string& name);
// The same search in the given search path.
std::optional<std::string> which_in(const std::string& name, const std::string& path);

// Starts a child that runs on its own: it is never waited for by the
// caller (a background thread reaps it), its standard input is the app's
// own, its standard output and error go to the given descriptors (which the
// caller may close right after). A bare program name is looked up in the
// PATH the child gets. Error: the system's error text.
Status start_detached(const std::vector<std::string>& argv, const Options& opts, int out_fd, int err_fd);

// A child that talks a line protocol: standard input and output are pipes,
// standard error goes to /dev/null (so a chatty child never stalls), and
// the output is read line by line while the child runs. The child gets its
// own process group; a child not waited for is killed and reaped when the
// handle goes, so nothing is left behind.
class LineChild {
 public:
  // Null, with the operating-system error in `error`, when it cannot be started.
  static std::unique_ptr<LineChild> start(const std::vector<std::string>& argv, std::string& error,
                                          const Options& opts = {});
  ~LineChild();
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  bool has_stdin() const { return in_fd_ >= 0; }
  bool has_stdout() const { return out_fd_ >= 0; }
  // Writes everything (a child that closed its input is an error, never a signal).
  bool write_all(std::string_view bytes, std::string& error);
  void close_stdin();

  enum class Read { Line, End, Error };
  // The next line without its newline; a last line without one counts too.
  Read read_line(std::string& line, std::string& error);
  void close_stdout();
  // Waits for the end; the raw wait status.
  int wait();

 private:
  LineChild() = default;
  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  bool waited_ = false;
  std::string buf_;
  bool eof_ = false;
};

}  // namespace proc
