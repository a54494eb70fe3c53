#include "lib/proc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/fsx.hpp"

extern char** environ;

namespace proc {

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

std::string child_path() {
  const char* p = std::getenv("PATH");
  std::string path = p ? p : "/usr/local/bin:/usr/bin:/bin";
  std::string t = tools_dir();
  if (!t.empty()) path = t + ":" + path;
  return path;
}

std::optional<std::string> which(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  std::string path = child_path();
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find(':', pos);
    if (next == std::string::npos) next = path.size();
    std::string dir = path.substr(pos, next - pos);
    pos = next + 1;
    if (dir.empty()) continue;
    std::string cand = dir + "/" + name;
    struct stat st;
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
  }
  return std::nullopt;
}

Output run(const std::vector<std::string>& argv, const Options& opts) {
  Output o;
  if (argv.empty()) {
    o.start_error = "empty command";
    return o;
  }
  // A path is spawned as given, so its own failure (e.g. not executable) is
  // what gets reported; a bare name is looked up in the children's PATH.
  auto exe = argv[0].find('/') != std::string::npos ? std::optional<std::string>(argv[0]) : which(argv[0]);
  if (!exe) {
    o.start_error = fsx::os_error(ENOENT);
    return o;
  }
  int in_p[2], out_p[2], err_p[2];
  if (::pipe2(in_p, O_CLOEXEC) != 0) { o.start_error = fsx::os_error(errno); return o; }
  if (::pipe2(out_p, O_CLOEXEC) != 0) {
    o.start_error = fsx::os_error(errno);
    ::close(in_p[0]); ::close(in_p[1]);
    return o;
  }
  if (::pipe2(err_p, O_CLOEXEC) != 0) {
    o.start_error = fsx::os_error(errno);
    ::close(in_p[0]); ::close(in_p[1]); ::close(out_p[0]); ::close(out_p[1]);
    return o;
  }

  // Environment: the current one, PATH with the tools folder first, then the overrides.
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  env["PATH"] = child_path();
  for (const auto& k : opts.env_unset) env.erase(k);
  for (const auto& [k, v] : opts.env_set) env[k] = v;
  std::vector<std::string> env_strs;
  for (const auto& [k, v] : env) env_strs.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_p[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_p[1], 2);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t empty, deflt;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  sigaddset(&deflt, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &deflt);

  pid_t pid;
  int rc = posix_spawn(&pid, exe->c_str(), &fa, &attr, cargv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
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
  size_t in_off = 0;
  int in_fd = in_p[1];
  if (input.empty()) { ::close(in_fd); in_fd = -1; }
  else ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  int out_fd = out_p[0], err_fd = err_p[0];

  const auto deadline = opts.timeout ? std::chrono::steady_clock::now() + *opts.timeout
                                     : std::chrono::steady_clock::time_point::max();
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    int io = -1, oo = -1, eo = -1;
    if (in_fd >= 0) { io = n; fds[n++] = {in_fd, POLLOUT, 0}; }
    if (out_fd >= 0) { oo = n; fds[n++] = {out_fd, POLLIN, 0}; }
    if (err_fd >= 0) { eo = n; fds[n++] = {err_fd, POLLIN, 0}; }
    int wait_ms = -1;
    if (opts.timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) { o.timed_out = true; break; }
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
      if (w < 0 && errno != EAGAIN && errno != EINTR) in_off = input.size();
      if (in_off >= input.size()) { ::close(in_fd); in_fd = -1; }
    }
    for (auto [idx, fdp, dst] : {std::tuple{oo, &out_fd, &o.out}, std::tuple{eo, &err_fd, &o.err}}) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::read(*fdp, buf, sizeof buf);
      if (r > 0) dst->append(buf, static_cast<size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN)) { ::close(*fdp); *fdp = -1; }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  if (o.timed_out) ::kill(-pid, SIGKILL);

  int status = 0;
  for (;;) {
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
  if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) { o.exit_code = -1; o.signal = WTERMSIG(status); }
  return o;
}

}  // namespace proc
