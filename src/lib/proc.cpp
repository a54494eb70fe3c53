/*
 * Runs other programs in three ways: to completion with captured output, detached with the
 * caller's descriptors, or as a LineChild that is fed bytes and read line by line. All three find
 * the executable first, then go through spawn_child, which builds the environment and makes the
 * child leader of its own process group, so that a negative pid in kill reaches its descendants in
 * that group too. Each started child is also reaped here: by run, by a detached thread, or by
 * LineChild's wait or destructor.
 */
#include "lib/proc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/fsx.hpp"

extern char** environ;

namespace proc {

// Guards g_tools_dir. tools_dir() returns a copy, so no caller reads the string while
// set_tools_dir replaces it.
static std::mutex g_tools_mu;
static std::string g_tools_dir;

void set_tools_dir(const std::string& dir) {
  std::lock_guard<std::mutex> g(g_tools_mu);
  g_tools_dir = dir;
}
std::string tools_dir() {
  std::lock_guard<std::mutex> g(g_tools_mu);
  return g_tools_dir;
}

// With tools folder "/t" and PATH "/usr/bin" this gives "/t:/usr/bin", so a tool there wins over
// one of the same name elsewhere. The fixed list is used only when PATH is unset, not when it is
// empty.
std::string child_path() {
  const char* p = std::getenv("PATH");
  std::string path = p ? p : "/usr/local/bin:/usr/bin:/bin";
  std::string t = tools_dir();
  if (!t.empty()) path = t + ":" + path;
  return path;
}

std::optional<std::string> which(const std::string& name) { return which_in(name, child_path()); }

// A name with a slash is tested as it stands and `path` is ignored; otherwise the first match in
// path order wins.
std::optional<std::string> which_in(const std::string& name, const std::string& path) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  size_t pos = 0;
  // For "/a:/b" (size 5) pos goes 0, 3, 6: the last entry has no colon, so next becomes the size
  // and pos ends one past it, which stops the loop. Empty entries are skipped, not read as the
  // current directory.
  while (pos <= path.size()) {
    size_t next = path.find(':', pos);
    if (next == std::string::npos) next = path.size();
    std::string dir = path.substr(pos, next - pos);
    pos = next + 1;
    if (dir.empty()) continue;
    std::string cand = dir + "/" + name;
    struct stat st;
    // Directories usually pass the X_OK test as well, so the regular-file check is what keeps a
    // folder of the same name from being chosen.
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
  }
  return std::nullopt;
}

// Starts `exe` with `argv` and the given standard streams in a process
// group of its own, with the default signal state. Answers posix_spawn's code.
static int spawn_child(const std::string& exe, const std::vector<std::string>& argv, const Options& opts,
                       int in_fd, int out_fd, int err_fd, pid_t& pid) {
  // Environment: the current one, PATH with the tools folder first, then the overrides.
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  // The order decides who wins: env_unset can remove even this PATH, and env_set comes last, so a
  // key in both lists ends up set.
  env["PATH"] = child_path();
  for (const auto& k : opts.env_unset) env.erase(k);
  for (const auto& [k, v] : opts.env_set) env[k] = v;
  std::vector<std::string> env_strs;
  for (const auto& [k, v] : env) env_strs.push_back(k + "=" + v);
  // These pointers refer into env_strs, and cargv's into args. Neither vector may grow or go away
  // until posix_spawn has returned.
  std::vector<char*> envp;
  for (auto& s : env_strs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // A descriptor made by dup2 does not inherit close-on-exec, so the child keeps its streams at 0,
  // 1 and 2 while the O_CLOEXEC pipe ends they came from close at exec.
  posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group numbered by the child's own pid, which the kill(-pid) calls rely on.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t empty, deflt;
  sigemptyset(&empty);
  // A blocked signal mask and ignored signals survive exec, so without these resets a child could
  // start with SIGPIPE blocked or ignored and not end when its reader goes away.
  posix_spawnattr_setsigmask(&attr, &empty);
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  sigaddset(&deflt, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &deflt);

  // The result is the error number itself, not -1 with errno, so callers pass it straight to
  // os_error.
  int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, cargv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// The program to start: a path as given, so its own failure (e.g. not
// executable) is what gets reported; a bare name from the children's PATH.
static std::optional<std::string> resolve(const std::string& argv0) {
  return argv0.find('/') != std::string::npos ? std::optional<std::string>(argv0) : which(argv0);
}

namespace {
// Writes to a child that stopped reading must give EPIPE, not end the app:
// while alive, SIGPIPE is held back for this thread, and one raised by our
// writes is swallowed before the old mask returns.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending belongs to someone else. The destructor then leaves it alone
    // instead of swallowing it.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_set_);
  }
  ~SigpipeHold() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        struct timespec zero = {0, 0};
        // The zero timeout takes the pending signal without waiting. This must come before the
        // mask is restored, or the signal would be delivered at that moment.
        while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {}
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_set_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t pipe_set_{}, old_set_{};
  bool was_pending_ = false;
};
}  // namespace

// A failure before the child runs leaves `started` unset and puts the reason in start_error; once
// it runs, its result is in exit_code, signal and timed_out. Output read before a timeout is kept.
Output run(const std::vector<std::string>& argv, const Options& opts) {
  Output o;
  if (argv.empty()) {
    o.start_error = "empty command";
    return o;
  }
  auto exe = resolve(argv[0]);
  if (!exe) {
    o.start_error = fsx::os_error(ENOENT);
    return o;
  }
  int in_p[2], out_p[2], err_p[2];
  // In each pair index 0 is the read end and 1 the write end. O_CLOEXEC keeps children started
  // from other threads from inheriting these ends and holding a pipe open after its real user has
  // closed it.
  if (::pipe2(in_p, O_CLOEXEC) != 0) { o.start_error = fsx::os_error(errno); return o; }
  if (::pipe2(out_p, O_CLOEXEC) != 0) {
    o.start_error = fsx::os_error(errno);
    o.missing_pipe = "stdout";
    ::close(in_p[0]); ::close(in_p[1]);
    return o;
  }
  if (::pipe2(err_p, O_CLOEXEC) != 0) {
    o.start_error = fsx::os_error(errno);
    o.missing_pipe = "stderr";
    ::close(in_p[0]); ::close(in_p[1]); ::close(out_p[0]); ::close(out_p[1]);
    return o;
  }

  pid_t pid;
  // The child's ends are closed here right afterwards, whether or not the spawn worked. A write
  // end kept open in this process would stop the reads below from ever reaching end of file.
  int rc = spawn_child(*exe, argv, opts, in_p[0], out_p[1], err_p[1], pid);
  ::close(in_p[0]);
  ::close(out_p[1]);
  ::close(err_p[1]);
  if (rc != 0) {
    o.start_error = fsx::os_error(rc);
    ::close(in_p[1]); ::close(out_p[0]); ::close(err_p[0]);
    return o;
  }
  o.started = true;

  std::string input = opts.input.value_or("");
  SigpipeHold hold_sigpipe;
  size_t in_off = 0;
  int in_fd = in_p[1];
  // With nothing to send, closing at once gives the child end of file. Otherwise writes must not
  // block: a child stuck on a full output pipe would stop reading its input, and both sides would
  // wait forever.
  if (input.empty()) { ::close(in_fd); in_fd = -1; }
  else ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  int out_fd = out_p[0], err_fd = err_p[0];

  const auto deadline = opts.timeout ? std::chrono::steady_clock::now() + *opts.timeout
                                     : std::chrono::steady_clock::time_point::max();
  char buf[65536];
  // The loop runs until both outputs reach end of file, not until the child exits; a descendant
  // that still holds a write end keeps it going, up to the deadline if there is one.
  while (out_fd >= 0 || err_fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    // Positions in fds shift as descriptors close, so each is recorded, with -1 for absent. Once
    // the input is closed, for example, oo is 0 and eo is 1.
    int io = -1, oo = -1, eo = -1;
    if (in_fd >= 0) { io = n; fds[n++] = {in_fd, POLLOUT, 0}; }
    if (out_fd >= 0) { oo = n; fds[n++] = {out_fd, POLLIN, 0}; }
    if (err_fd >= 0) { eo = n; fds[n++] = {err_fd, POLLIN, 0}; }
    int wait_ms = -1;
    if (opts.timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The cast drops fractions, so less than one millisecond left counts as expired.
      if (left.count() <= 0) { o.timed_out = true; break; }
      // Capping at one hour (3600000 ms) keeps the value within int. When a capped wait runs out,
      // poll returns 0 and the remaining time is worked out again.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000 * 60 * 60));
    }
    int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pr == 0) continue;
    if (io >= 0 && (fds[io].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in_fd, input.data() + in_off, input.size() - in_off);
      if (w > 0) in_off += static_cast<size_t>(w);
      // A child that closed its input gives EPIPE here. The rest of the input is then dropped by
      // marking it all as sent, and its output is still collected.
      if (w < 0 && errno != EAGAIN && errno != EINTR) in_off = input.size();
      if (in_off >= input.size()) { ::close(in_fd); in_fd = -1; }
    }
    for (auto [idx, fdp, dst] : {std::tuple{oo, &out_fd, &o.out}, std::tuple{eo, &err_fd, &o.err}}) {
      // POLLHUP can arrive while data is still in the pipe, so it leads to a read like POLLIN
      // does; the descriptor is closed only when a read returns 0 or fails for good.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::read(*fdp, buf, sizeof buf);
      if (r > 0) dst->append(buf, static_cast<size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN)) { ::close(*fdp); *fdp = -1; }
    }
  }
  // Leaving the loop by break, on a timeout or a poll error, can leave descriptors open, so each
  // is checked.
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  if (o.timed_out) ::kill(-pid, SIGKILL);

  int status = 0;
  for (;;) {
    // With a deadline the child is polled about every 2 ms. Once timed_out is set, here or in the
    // loop above, SIGKILL has been sent and the blocking waitpid below collects the child.
    if (!o.timed_out && opts.timeout) {
      // Output closed but the child may still run: keep honouring the deadline.
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        o.timed_out = true;
        ::kill(-pid, SIGKILL);
        continue;
      }
      ::usleep(2000);
      continue;
    }
    pid_t w = ::waitpid(pid, &status, 0);
    if (w == pid || (w < 0 && errno != EINTR)) break;
  }
  o.wait_status = status;
  // A child ended by a signal reports exit_code -1 with the signal number beside it, so SIGKILL
  // gives -1 and 9.
  if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) { o.exit_code = -1; o.signal = WTERMSIG(status); }
  return o;
}

// Returns as soon as the child is started. out_fd and err_fd stay open here and remain the
// caller's to close; opts.input and opts.timeout are not used.
Status start_detached(const std::vector<std::string>& argv, const Options& opts, int out_fd, int err_fd) {
  if (argv.empty()) return Err("empty command");
  // A bare name is looked up where the child will look: its own PATH.
  auto path = opts.env_set.find("PATH");
  std::optional<std::string> exe = argv[0].find('/') != std::string::npos
                                       ? std::optional<std::string>(argv[0])
                                       : which_in(argv[0], path != opts.env_set.end() ? path->second : child_path());
  if (!exe) return Err(fsx::os_error(ENOENT));
  // Standard input is the app's own; where the app has none, the child
  // reads an empty one.
  int in_fd = 0, own_in = -1;
  // own_in stays -1 when the app's input is shared, so the later close touches only a descriptor
  // opened here.
  if (::fcntl(0, F_GETFD) < 0) in_fd = own_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid;
  const int rc = spawn_child(*exe, argv, opts, in_fd, out_fd, err_fd, pid);
  if (own_in >= 0) ::close(own_in);
  if (rc != 0) return Err(fsx::os_error(rc));
  // Nobody asks for the exit status; a waiting thread only keeps the
  // finished child from lingering as a zombie.
  std::thread([pid] {
    // The pid is captured by value because this thread outlives the call.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

// ---- LineChild ---------------------------------------------------------

std::unique_ptr<LineChild> LineChild::start(const std::vector<std::string>& argv, std::string& error,
                                            const Options& opts) {
  // Each path that returns nullptr sets `error` and closes the descriptors opened so far.
  if (argv.empty()) {
    error = "empty command";
    return nullptr;
  }
  auto exe = resolve(argv[0]);
  if (!exe) {
    error = fsx::os_error(ENOENT);
    return nullptr;
  }
  int in_p[2], out_p[2];
  if (::pipe2(in_p, O_CLOEXEC) != 0) {
    error = fsx::os_error(errno);
    return nullptr;
  }
  if (::pipe2(out_p, O_CLOEXEC) != 0) {
    error = fsx::os_error(errno);
    ::close(in_p[0]); ::close(in_p[1]);
    return nullptr;
  }
  // Standard error is discarded: nobody here would read a pipe for it, and a full one would stall
  // the child.
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) {
    error = fsx::os_error(errno);
    ::close(in_p[0]); ::close(in_p[1]); ::close(out_p[0]); ::close(out_p[1]);
    return nullptr;
  }
  pid_t pid;
  int rc = spawn_child(*exe, argv, opts, in_p[0], out_p[1], null_fd, pid);
  ::close(in_p[0]);
  ::close(out_p[1]);
  ::close(null_fd);
  if (rc != 0) {
    error = fsx::os_error(rc);
    ::close(in_p[1]); ::close(out_p[0]);
    return nullptr;
  }
  // From here the object owns both pipe ends and the child, and its destructor releases them.
  std::unique_ptr<LineChild> c(new LineChild());
  c->pid_ = pid;
  c->in_fd_ = in_p[1];
  c->out_fd_ = out_p[0];
  return c;
}

// A child not yet waited for is killed with its group, then reaped. After wait() the pid may
// belong to another process, so waited_ must prevent the kill.
LineChild::~LineChild() {
  close_stdin();
  close_stdout();
  if (pid_ > 0 && !waited_) {
    ::kill(-pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  }
}

// Blocks while the pipe is full, so a caller must not send much to a child that is itself stuck
// writing unread output. On failure some of the bytes may already have been delivered.
bool LineChild::write_all(std::string_view bytes, std::string& error) {
  if (in_fd_ < 0) {
    error = fsx::os_error(EBADF);
    return false;
  }
  SigpipeHold hold_sigpipe;
  size_t off = 0;
  int err = 0;
  while (off < bytes.size()) {
    ssize_t w = ::write(in_fd_, bytes.data() + off, bytes.size() - off);
    if (w > 0) off += static_cast<size_t>(w);
    else if (w < 0 && errno == EINTR) continue;
    else {
      err = w < 0 ? errno : EIO;
      break;
    }
  }
  if (err != 0) {
    error = fsx::os_error(err);
    return false;
  }
  return true;
}

// Gives the child end of file once no other write end is open. The -1 keeps a repeated call from
// closing a descriptor number that has since been reused.
void LineChild::close_stdin() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

void LineChild::close_stdout() {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
}

// Lines come without their newline, and bytes after it wait in buf_ for the next call. Output
// "a\nb" gives "a", then "b" at end of file, then End.
LineChild::Read LineChild::read_line(std::string& line, std::string& error) {
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      line.assign(buf_, 0, nl);
      buf_.erase(0, nl + 1);
      return Read::Line;
    }
    // Whole lines already buffered were served above, even after close_stdout; what remains is an
    // unfinished last line, handed out once.
    if (eof_ || out_fd_ < 0) {
      if (buf_.empty()) return Read::End;
      line = std::move(buf_);
      buf_.clear();
      return Read::Line;
    }
    char chunk[8192];
    ssize_t r = ::read(out_fd_, chunk, sizeof chunk);
    if (r > 0) buf_.append(chunk, static_cast<size_t>(r));
    else if (r == 0) eof_ = true;
    else if (errno != EINTR) {
      error = fsx::os_error(errno);
      return Read::Error;
    }
  }
}

// Returns the raw wait status, to be read with WIFEXITED and its relatives: exit code 3 arrives as
// 768 on Linux. It does not close the child's input, so a child that reads to end of file needs
// close_stdin first. A repeated call returns 0 without waiting.
int LineChild::wait() {
  if (pid_ <= 0 || waited_) return 0;
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid_, &status, 0);
    if (w == pid_ || (w < 0 && errno != EINTR)) break;
  }
  waited_ = true;
  return status;
}

}  // namespace proc
