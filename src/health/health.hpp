#pragma once
// The health check exercises every link of the screenshot pipeline once (a
// real listing, real probe writes) instead of reading the settings, and the
// diagnostics export writes its findings, the masked settings and the masked
// log tail into one file the user can hand to whoever helps.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace cmd {
class Table;
}

namespace health {

// One finding: key, title, status ("ok", "info", "warn" or "fail"), a
// one-line detail and, where the user can act, a fix.
struct HealthItem {
  std::string key;
  std::string title;
  std::string status;
  std::string detail;
  std::optional<std::string> fix;

  HealthItem(std::string key, std::string title, std::string status, std::string detail);
  HealthItem with_fix(std::string text) &&;
  // The four members, then `fix` only when there is one.
  json to_json() const;
  // "[status] title: detail" and " → fix" when there is one.
  std::string line() const;
  bool operator==(const HealthItem&) const = default;
};

// The photo library as the check uses it; tests put fakes in its place.
struct PhotoLibrary {
  std::function<Result<std::vector<json>>(uint32_t days)> list_recent;
  std::function<std::string()> auth_status;
  std::function<Result<uint64_t>(uint32_t days)> count_screenshots;
  static PhotoLibrary real();
};

// Creates `dir` (and its parents) inside `root` (the vault, or `dir`
// itself), writes and removes ".veskos-write-probe" in it, never through a
// link leading out of `root`. Error: a refusal, or the system's message of
// the creation or the write.
Status probe_writable(const std::string& root, const std::string& dir);

// The photos item from today's listing, the authorisation and the counts.
HealthItem photos_item(const PhotoLibrary& lib);
// The AI engine's display label for a kind other than the official one.
std::string engine_label(const std::string& kind, const std::string& base_url);

// Every check in order, from the current settings. Never fails.
std::vector<HealthItem> run_health_check(const PhotoLibrary& lib = PhotoLibrary::real());

// ---- diagnostics export ---------------------------------------------------

// Masks, in place, every string member whose name holds key, token, webhook,
// password or secret: "•••(已配置)" when set, "(未配置)" when blank.
void redact_json(json& v);
// Every "sk-" followed by at least eight key characters becomes "sk-•••".
std::string scrub_secrets(const std::string& text);
// Local "YYYY-MM-DD HH:MM:SS" from the `date` tool, else "epoch-{seconds}".
std::string chrono_free_timestamp();
// The log section's text: the last 200,000 bytes without the first (partial)
// line, scrubbed; or the note that the log cannot be read.
std::string log_tail_section(const std::string& path);
// The whole report text for a version and timestamp.
std::string build_report(const std::string& version, const std::string& timestamp);
// Writes the report to the Desktop and reveals it; answers the file's path.
Result<std::string> export_diagnostics(app::AppHandle& app);

void register_commands(cmd::Table& t);

}  // namespace health
