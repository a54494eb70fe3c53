// Starting the board agent. Exclusion between runs rests only on the agent's
// own marker: the app keeps no record of the runs it started.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "clock/clock.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "video/py3.hpp"
#include "vesk/vesk.hpp"

namespace vesk {

namespace {

constexpr int64_t kFreshSeconds = 1800;

}  // namespace

std::string state_dir() { return config::data_dir() + "/agents/vesk_manager"; }

bool lock_fresh() {
  struct stat st;
  if (::stat((state_dir() + "/running").c_str(), &st) != 0) return false;
  const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const int64_t age_ns = vesk::clock::now_epoch_ns() - mtime_ns;
  if (age_ns < 0) return false;
  return age_ns / 1000000000 < kFreshSeconds;
}

Status run_agent(bool rebuild) {
  if (lock_fresh()) return Err("已经在整理了,等它跑完");
  // The agent and its search path follow HOME alone (no fallback), unlike
  // the state folder, which follows the app's home folder.
  const char* h = std::getenv("HOME");
  const std::string home = h ? h : "";
  const std::string script = home + "/VeskShots/agents/vesk_manager/run.py";
  struct stat st;
  if (::stat(script.c_str(), &st) != 0) return Err("找不到Vesk总管 agent:" + script);

  // The folder and the log are the user's own: private to the user, like
  // everything else the app creates under the data directory.
  const std::string dir = state_dir();
  if (auto made = fsx::create_dirs(dir, 0700); !made) return Err("建状态目录失败:" + made.error());
  const fsx::Fd log{::open((dir + "/run.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)};
  if (log.fd < 0) return Err("开日志失败:" + fsx::os_error(errno));
  const fsx::Fd out{::fcntl(log.fd, F_DUPFD_CLOEXEC, 0)};
  if (out.fd < 0) return Err(fsx::os_error(errno));

  std::vector<std::string> argv = {video_inbox::py3(), script};
  if (rebuild) argv.push_back("--rebuild");
  proc::Options o;
  o.env_set["PATH"] = home + "/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";
  if (auto started = proc::start_detached(argv, o, out.fd, log.fd); !started)
    return Err("起 agent 失败:" + started.error());
  return {};
}

}  // namespace vesk
