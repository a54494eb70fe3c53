/*
 * Gathers a plain-text support report and puts it on the user's Desktop. The export takes one
 * timestamp, uses it both in the report and in the file name, and has the report assembled in full
 * before anything is written. Settings and log are masked by different means: settings by the name
 * of each member, log text by the shape of the key itself. Sources that cannot be read shorten the
 * report or leave a note in it, while a failed write makes the export fail. The two commands at
 * the end give the page the live findings and the export.
 */
#include <algorithm>

#include "clock/clock.hpp"
#include "commands/dispatcher.hpp"
#include "config/config.hpp"
#include "health/health.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "lib/utext.hpp"
#include "update/settings.hpp"

namespace health {

namespace {

constexpr size_t kLogTailBytes = 200000;

// The architecture this program was built for: the updater's platform key
// holds it after the operating system's name.
std::string arch() {
  // Only the first hyphen splits, so "linux-x86_64" gives "x86_64". Without a hyphen, npos + 1
  // wraps to 0 and the whole key is returned.
  const std::string key = update::platform_key();
  return key.substr(key.find('-') + 1);
}

// Explicit ASCII ranges need no locale, and a byte of a multi-byte UTF-8 character simply ends the
// key.
bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool secret_name(const std::string& name) {
  const std::string n = utext::lower(name);
  for (const char* word : {"key", "token", "webhook", "password", "secret"})
    if (n.find(word) != std::string::npos) return true;
  return false;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // Stepping past the inserted text keeps a replacement that contains `from` from being matched
  // again. `from` must not be empty, as an empty string matches at every position.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

// The operating system's description, on one line; absent when unreadable.
std::optional<std::string> system_line() {
  auto text = fsx::read_file("/etc/os-release");
  if (!text) return std::nullopt;
  return replace_all(utext::utf8_lossy(*text), "\n", " · ");
}

}  // namespace

void redact_json(json& v) {
  if (v.is_array()) {
    for (auto& e : v) redact_json(e);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      json& member = it.value();
      if (secret_name(it.key()) && member.is_string())
        member = utext::is_blank(member.get_ref<const std::string&>()) ? "(未配置)" : "•••(已配置)";
      else
        redact_json(member);
    }
  }
}

std::string scrub_secrets(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 3, "sk-") == 0) {
      size_t end = i + 3;
      while (end < text.size() && key_char(text[end])) ++end;
      // "sk-abcd1234" has eight characters after the prefix and is masked; "sk-abc1234" has seven,
      // so only its "s" is copied below and the scan resumes at "k".
      if (end - (i + 3) >= 8) {
        out += "sk-•••";
        i = end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string chrono_free_timestamp() {
  auto r = proc::run({"date", "+%Y-%m-%d %H:%M:%S"});
  if (r.started) {
    std::string t = utext::trim(utext::utf8_lossy(r.out));
    if (!t.empty()) return t;
  }
  const int64_t now = vesk::clock::now_epoch();
  return "epoch-" + std::to_string(now > 0 ? now : 0);
}

std::string log_tail_section(const std::string& path) {
  auto bytes = fsx::read_file(path);
  if (!bytes) return "(读不到 debug.log:" + bytes.error() + " —— 这本身也是有用的诊断信息)\n";
  // A log of 250,000 bytes is read from offset 50,000, a shorter one from 0.
  const size_t from = bytes->size() > kLogTailBytes ? bytes->size() - kLogTailBytes : 0;
  // The cut can fall inside a UTF-8 character, so the bytes are made valid text first.
  std::string text = utext::utf8_lossy(std::string_view(*bytes).substr(from));
  // The first line is cut (or, in a short log, the oldest); drop it whole.
  if (size_t nl = text.find('\n'); nl != std::string::npos) text.erase(0, nl + 1);
  return scrub_secrets(text);
}

std::string build_report(const std::string& version, const std::string& timestamp) {
  std::string r = "VeskOS 诊断导出\n版本: v" + version + "\n时间: " + timestamp + "\n架构: " + arch() + "\n";
  if (auto sys = system_line()) r += "系统: " + *sys + "\n";

  r += "\n══ 链路诊断(实测,非配置)══\n";
  for (const auto& item : run_health_check()) r += item.line() + "\n";

  r += "\n══ 配置(已脱敏:key/token/webhook 打码)══\n";
  // Masking changes this local value, not the running configuration.
  json settings = config::cfg().to_json();
  redact_json(settings);
  r += jsonx::pretty(settings) + "\n";

  r += "\n══ debug.log(最近 ~200KB,已脱敏)══\n";
  r += log_tail_section(config::debug_log_path());
  return r;
}

Result<std::string> export_diagnostics(app::AppHandle& app) {
  const std::string version = app.version();
  const std::string t = chrono_free_timestamp();
  std::string stamp = t;
  // Spaces and colons leave the file name only: "09:05:07" becomes "09-05-07", while `t` goes into
  // the report unchanged.
  std::replace(stamp.begin(), stamp.end(), ' ', '-');
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  const std::string path = config::home() + "/Desktop/VeskOS-诊断-" + stamp + ".txt";
  const std::string report = build_report(version, t);
  // The report holds log lines of the user's own: readable by the owner only.
  if (auto w = fsx::write_atomic(path, report, 0600); !w) return Err("写 " + path + " 失败:" + w.error().reason);
  (void)app.reveal_path(path);  // its outcome cannot fail the export
  return path;
}

void register_commands(cmd::Table& t) {
  t.task("health_check", [](cmd::Args&) -> Result<json> {
    json out = json::array();
    // A failed check is an ordinary entry here, not an error of the command.
    for (const auto& item : run_health_check()) out.push_back(item.to_json());
    return out;
  });
  t.task("export_diagnostics", [](cmd::Args& a) -> Result<json> {
    auto path = export_diagnostics(a.app());
    if (!path) return Err(path.error());
    return json(*path);
  });
}

}  // namespace health
