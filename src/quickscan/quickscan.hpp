#pragma once
// The quick scan: pulls today's new screenshots in on a background thread
// (the watched-folder import plus the Photos listing of the last day, or the
// older pipeline's ingest script with the python engine) while the home
// screen's today card polls its status. At most one runs at a time.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace cmd {
class Table;
}

namespace quickscan {

// True while a quick-scan thread exists.
extern std::atomic<bool> QS_RUNNING;

struct ScanStatus {
  bool running = false;
  std::optional<std::string> last_error;  // of the last finished scan
  json to_json() const;
};

// Starts a scan and returns at once; "已在快扫中" while one runs.
Status quick_scan_today();
ScanStatus get_quick_scan_status();

// The two scan bodies; they run on the quick-scan thread.
Status quick_scan_native();
Status quick_scan_python();

// The last line of a child's standard error, trimmed (empty when none).
std::string last_error_line(std::string_view err);

void register_commands(cmd::Table& t);

}  // namespace quickscan
