#include "photos/helper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "lib/fsx.hpp"
#include "photos/locate.hpp"

extern char** environ;

namespace photos {

bool HelperOutput::success() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::string HelperOutput::status_text() const {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    const char* abbrev = ::sigabbrev_np(sig);
    return "signal: " + std::to_string(sig) + " (" + (abbrev ? std::string("SIG") + abbrev : "unknown") + ")";
  }
  return "exit status: unknown";
}

namespace {
std::mutex g_timeouts_mu;
HelperTimeouts g_timeouts;
}  // namespace

HelperTimeouts helper_timeouts() {
  std::lock_guard<std::mutex> g(g_timeouts_mu);
  return g_timeouts;
}
void set_helper_timeouts(const HelperTimeouts& t) {
  std::lock_guard<std::mutex> g(g_timeouts_mu);
  g_timeouts = t;
}

std::optional<std::string> helper_path() { return locate_bundled("albumlink-helper"); }

namespace {

// Reads a pipe to its end on a thread of its own; a read error keeps what came.
std::future<std::string> drain(int fd) {
  std::promise<std::string> p;
  auto f = p.get_future();
  std::thread([fd, p = std::move(p)]() mutable {
    std::string bytes;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    p.set_value(std::move(bytes));
  }).detach();
  return f;
}

// Owns the child: reaps it and reports its wait status, or the wait error.
std::future<Result<int>> reap(pid_t pid) {
  std::promise<Result<int>> p;
  auto f = p.get_future();
  std::thread([pid, p = std::move(p)]() mutable {
    int status = 0;
    for (;;) {
      pid_t w = ::waitpid(pid, &status, 0);
      if (w == pid) {
        p.set_value(status);
        return;
      }
      if (w < 0 && errno != EINTR) {
        p.set_value(Err(fsx::os_error(errno)));
        return;
      }
    }
  }).detach();
  return f;
}

std::string timeout_text(uint32_t secs) {
  return "读「照片」图库超时(" + std::to_string(secs) +
         " 秒没跑完)—— iCloud「优化存储」下原图要从云端下载。已经下好的会留着,再试一次能接着往下走;也可以先把扫描范围调小";
}

}  // namespace

Result<HelperOutput> run_helper(const std::string& path, const std::vector<std::string>& args, uint32_t timeout_secs) {
  int out_p[2], err_p[2];
  if (::pipe2(out_p, O_CLOEXEC) != 0) return Err("albumlink-helper: 取不到 stdout");
  if (::pipe2(err_p, O_CLOEXEC) != 0) {
    ::close(out_p[0]);
    ::close(out_p[1]);
    return Err("albumlink-helper: 取不到 stderr");
  }

  std::vector<std::string> argv_s{path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_p[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a kill also reaches whatever it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out_p[1]);
  ::close(err_p[1]);
  if (rc != 0) {
    ::close(out_p[0]);
    ::close(err_p[0]);
    return Err("spawn albumlink-helper: " + fsx::os_error(rc));
  }

  std::future<std::string> out, err;
  std::future<Result<int>> exited;
  try {
    out = drain(out_p[0]);
    err = drain(err_p[0]);
    exited = reap(pid);
  } catch (const std::system_error& e) {
    ::kill(-pid, SIGKILL);
    if (!exited.valid()) ::waitpid(pid, nullptr, 0);
    if (!out.valid()) ::close(out_p[0]);
    if (!err.valid()) ::close(err_p[0]);
    return Err(std::string("albumlink-helper: ") + e.what());
  }

  // An exit that arrives with the deadline still counts as finished.
  if (exited.wait_for(std::chrono::seconds(timeout_secs)) != std::future_status::ready &&
      exited.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    ::kill(-pid, SIGKILL);
    return Err(timeout_text(timeout_secs));
  }
  Result<int> status = exited.get();
  if (!status) return Err("wait albumlink-helper: " + status.error());
  HelperOutput o;
  o.wait_status = *status;
  o.out = out.get();
  o.err = err.get();
  return o;
}

}  // namespace photos
