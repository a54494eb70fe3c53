// Automatic filing after a classification run: a detached thread per run
// that applies the run's accept actions and reports only in the debug log.
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "config/config.hpp"
#include "lib/log.hpp"
#include "lib/utext.hpp"
#include "providers/text.hpp"
#include "vault/apply_script.hpp"

namespace vault {

namespace {

void native(const std::vector<ActionIn>& actions) {
  const auto out = apply_actions_native(actions);
  const size_t n = actions.size();
  size_t k = 0;
  const ActionResult* first_failure = nullptr;
  for (const auto& r : out.results) {
    if (r.ok) ++k;
    else if (!first_failure) first_failure = &r;
  }
  debug_log("[auto-accept:native] " + std::to_string(k) + "/" + std::to_string(n) + " ok");
  if (first_failure)
    debug_log("[auto-accept:native] " + std::to_string(n - k) + " 条失败,首条:" +
              providers::text::first_chars(first_failure->uuid, 8) + " " + first_failure->detail);
}

void python(const std::vector<ActionIn>& actions) {
  const auto out = run_apply_script(actions);
  if (!out.started) {
    debug_log("[auto-accept] spawn fail: " + out.start_error);
    return;
  }
  if (!out.ok()) {
    debug_log("[auto-accept] exit " + exit_text(out) + ": " + utext::trim(utext::utf8_lossy(out.err)));
    return;
  }
  debug_log("[auto-accept] " + std::to_string(actions.size()) + " items done");
}

}  // namespace

void run_auto_accept(const std::vector<ActionIn>& actions) {
  if (config::cfg().engine == "python") python(actions);
  else native(actions);
}

namespace {
// Filings in flight, so a caller that must not race them (a test tearing
// down its home) can wait until none runs.
std::mutex g_running_mu;
std::condition_variable g_running_cv;
int g_running = 0;

void finished() {
  std::lock_guard<std::mutex> g(g_running_mu);
  --g_running;
  g_running_cv.notify_all();
}
}  // namespace

void start_auto_accept(std::vector<ActionIn> actions) {
  // Nobody waits for the filing: the screenshots leave the inbox through
  // their processed records as they are filed.
  {
    std::lock_guard<std::mutex> g(g_running_mu);
    ++g_running;
  }
  try {
    std::thread([actions = std::move(actions)] {
      run_auto_accept(actions);
      finished();
    }).detach();
  } catch (const std::system_error& e) {
    finished();
    debug_log(std::string("[auto-accept] thread start failed: ") + e.what());
  }
}

void wait_auto_accept_idle() {
  std::unique_lock<std::mutex> g(g_running_mu);
  g_running_cv.wait(g, [] { return g_running == 0; });
}

}  // namespace vault
