#pragma once
// Running outside programs: argument vectors only (never a shell string),
// optional standard input, captured output, and a time-out that kills the
// whole process group.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace proc
