/*
 * Runs the helper executable for one command and reports how it ended. run_helper turns a failed
 * start or an overrun into an error text; otherwise it hands back both outputs with the raw wait
 * status, which HelperOutput decodes. A non-zero exit is therefore still a result, and callers
 * must look at success() or the output. The time-outs are shared settings, copied in and out whole
 * under a mutex.
 */
#include "photos/helper.hpp"

#include <string.h>
#include <sys/wait.h>

#include <chrono>
#include <mutex>

#include "lib/proc.hpp"
#include "photos/locate.hpp"

namespace photos {

bool HelperOutput::success() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::string HelperOutput::status_text() const {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    // Gives the name without its "SIG" prefix, or null for a number it does not know.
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

std::string timeout_text(uint32_t secs) {
  return "读「照片」图库超时(" + std::to_string(secs) +
         " 秒没跑完)—— iCloud「优化存储」下原图要从云端下载。已经下好的会留着,再试一次能接着往下走;也可以先把扫描范围调小";
}

}  // namespace

Result<HelperOutput> run_helper(const std::string& path, const std::vector<std::string>& args, uint32_t timeout_secs) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  proc::Options opts;
  opts.timeout = std::chrono::seconds(timeout_secs);
  // Its own process group: the time-out's kill also reaches whatever it started.
  const proc::Output r = proc::run(argv, opts);
  if (!r.missing_pipe.empty()) return Err("albumlink-helper: 取不到 " + r.missing_pipe);
  // auth_status recognises this case by the leading "spawn"; keep the two in step.
  if (!r.started) return Err("spawn albumlink-helper: " + r.start_error);
  // What the helper had printed before the kill is dropped; only the time-out text goes back.
  if (r.timed_out) return Err(timeout_text(timeout_secs));
  HelperOutput o;
  o.wait_status = r.wait_status;
  o.out = r.out;
  o.err = r.err;
  return o;
}

}  // namespace photos
