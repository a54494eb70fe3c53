// Automatic filing after a classification run: a detached thread per run
// that applies the run's accept actions and reports only in the debug log.
#include "config/config.hpp"
#include "lib/background.hpp"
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

void start_auto_accept(std::vector<ActionIn> actions) {
  // Nobody waits for the filing: the screenshots leave the inbox through
  // their processed records as they are filed.
  auto started = bg::start("auto-accept", [actions = std::move(actions)] { run_auto_accept(actions); });
  if (!started) debug_log("[auto-accept] thread start failed: " + started.error());
}

void wait_auto_accept_idle() { bg::wait_idle(); }

}  // namespace vault
