/*
 * Runs one quick scan at a time on a background thread and keeps its outcome for polling.
 * quick_scan_today claims QS_RUNNING, clears the old error and starts scan_thread, which runs the
 * native or the python body, stores the result and then lowers the flag. get_quick_scan_status
 * reads the two in the opposite order, flag first. The flag is atomic, and the error text is
 * guarded by its own mutex.
 */
#include "quickscan/quickscan.hpp"

#include <mutex>

#include "config/config.hpp"
#include "lib/background.hpp"
#include "folder_import/folder_import.hpp"
#include "lib/log.hpp"
#include "lib/proc.hpp"
#include "lib/utext.hpp"
#include "photos/helper.hpp"
#include "photos/photos.hpp"

namespace quickscan {

std::atomic<bool> QS_RUNNING{false};

namespace {

std::mutex g_last_error_mu;
std::optional<std::string> g_last_error;  // QS_LAST_ERROR

void set_last_error(std::optional<std::string> e) {
  std::lock_guard<std::mutex> g(g_last_error_mu);
  g_last_error = std::move(e);
}

void scan_thread(bool python) {
  Status r = python ? quick_scan_python() : quick_scan_native();
  if (r) debug_log("[quick-scan] done");
  else debug_log("[quick-scan] failed: " + r.error());
  // The outcome is stored before the flag falls, so a status that shows the
  // scan finished also shows its final error.
  set_last_error(r ? std::nullopt : std::optional<std::string>(r.error()));
  // Release pairs with the acquire load in get_quick_scan_status.
  QS_RUNNING.store(false, std::memory_order_release);
}

}  // namespace

json ScanStatus::to_json() const {
  return json{{"running", running}, {"last_error", last_error ? json(*last_error) : json(nullptr)}};
}

Status quick_scan_today() {
  // The exchange tests and claims in one step, so of two simultaneous calls only one goes on. The
  // error is cleared after the claim, which keeps a refused call from wiping a running scan's
  // state.
  if (QS_RUNNING.exchange(true)) return Err("已在快扫中");
  set_last_error(std::nullopt);
  const bool python = config::cfg().engine == "python";
  debug_log(python ? "[quick-scan] starting (engine=python)" : "[quick-scan] starting (engine=native)");
  if (auto started = bg::start("quick-scan", [python] { scan_thread(python); }); !started) {
    // No thread means no scan: leave the flag down so the next try can start.
    QS_RUNNING.store(false, std::memory_order_release);
    debug_log("[quick-scan] failed: " + started.error());
    return Err("quick scan thread: " + started.error());
  }
  return {};
}

ScanStatus get_quick_scan_status() {
  ScanStatus s;
  // The flag must be read before the error. Reading the error first could pair an empty error with
  // a flag that fell just afterwards, hiding a failure.
  s.running = QS_RUNNING.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> g(g_last_error_mu);
  s.last_error = g_last_error;
  return s;
}

Status quick_scan_native() {
  // Import problems are the import's own business; the scan goes on.
  (void)folder_import::scan_watch_folders();
  for (const auto& src : config::cfg().sources) {
    // The first enabled photos source decides the result and ends the loop; with none, the scan
    // succeeds without listing Photos.
    if (src.kind != "photos" || !src.enabled) continue;
    auto items = photos::list_recent(1);
    if (!items) return Err(items.error());
    debug_log("[quick-scan] photos: " + std::to_string(items->size()) + " 张");
    return {};
  }
  return {};
}

std::string last_error_line(std::string_view err) {
  const std::string text = utext::trim(utext::utf8_lossy(err));
  std::string_view line = text;
  // "Traceback\nValueError: x" becomes "ValueError: x"; a text of one line is kept whole.
  if (auto nl = line.rfind('\n'); nl != std::string_view::npos) line.remove_prefix(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

Status quick_scan_python() {
  const config::AppConfig c = config::cfg();
  const std::string py = config::py_bin();
  const std::string script = c.digest_root + "/scripts/ingest.py";
  const proc::Output r = proc::run({py, script, "--days", "1"});
  if (!r.started) return Err("起不来 " + py + ":" + r.start_error);
  if (r.exit_code == 0) return {};
  // Borrowed only for status_text, which words the raw wait status.
  photos::HelperOutput status;
  status.wait_status = r.wait_status;
  return Err("ingest.py exit " + status.status_text() + ": " + last_error_line(r.err));
}

}  // namespace quickscan
