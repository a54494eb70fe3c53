/*
 * Opens a coding session for a project by trying three routes in turn: the desktop app's link, the
 * URL handler's link, then a Terminal script. go looks up the working folder in projects.json and
 * checks it before any route is tried. The links carry folder and message percent-encoded, while
 * the Terminal route passes the message through a file and quotes the paths once for the shell and
 * again for AppleScript.
 */
#include "video/handoff.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/proc.hpp"
#include "lib/utext.hpp"
#include "video/chars.hpp"
#include "video/inbox.hpp"

namespace video_inbox {
namespace {

// Guards g_desktop_app; desktop_app returns a copy, so the lock is not held while the path is in
// use.
std::mutex g_app_mu;
std::string g_desktop_app = "/Applications/Claude.app";

std::string desktop_app() {
  std::lock_guard<std::mutex> g(g_app_mu);
  return g_desktop_app;
}

// A single-quoted shell word: every character literal, a quote as '\''.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Looks for the project's own entry, then "_default", then falls back to a folder under `home`. An
// entry that is not a string is skipped like a missing one.
std::string folder_of(const json& projects, const std::string& name, const std::string& home) {
  if (projects.is_object()) {
    for (const char* key : {name.c_str(), "_default"}) {
      auto it = projects.find(key);
      if (it != projects.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return home + "/Screenshots Vault";
}

// Hands a deep link to its app: true when `open` took it; an error when
// `open` itself cannot be started.
Result<bool> open_link(const std::string& link) {
  proc::Options opts;
  opts.input = std::string();
  auto r = proc::run({"open", link}, opts);
  if (!r.started) return Err("open: " + r.start_error);
  // False means `open` ran but reported failure, which lets go try its next route; an error would
  // end go.
  return r.ok();
}

}  // namespace

void set_desktop_app_for_tests(const std::string& path) {
  std::lock_guard<std::mutex> g(g_app_mu);
  g_desktop_app = path;
}

std::string terminal_line(const std::string& folder, const std::string& prompt_file) {
  // The double quotes keep the shell from splitting the message at spaces or expanding wildcards
  // in it. Command substitution drops trailing newlines.
  return "cd " + shell_quote(folder) + " && claude \"$(cat " + shell_quote(prompt_file) + ")\"";
}

// Escapes for an AppleScript string literal. The line from terminal_line holds double quotes of
// its own, so "$(cat must become \"$(cat or the literal would end early.
std::string terminal_script(const std::string& line) {
  std::string literal;
  for (char c : line) {
    if (c == '\\') literal += "\\\\";
    else if (c == '"') literal += "\\\"";
    else literal += c;
  }
  return "tell application \"Terminal\"\nactivate\ndo script \"" + literal + "\"\nend tell";
}

Status go(const std::string& project_name, const std::string& message) {
  const std::string home = env_home();
  auto text = fsx::read_file(home + "/VeskShots/sidecar/video_inbox/projects.json");
  if (!text) return Err("projects.json 不可读");
  auto projects = jsonx::parse(*text);
  if (!projects) return Err("projects.json 不可读");
  const std::string folder = folder_of(*projects, project_name, home);
  if (!examinable(folder)) return Err("工作目录不存在: " + folder);
  // Encoded so that an & in the folder or message cannot begin another query parameter.
  const std::string folder_q = pct_encode(folder);
  const std::string message_q = pct_encode(message);

  // Each link route needs its app to be present, and returns only when `open` succeeds or cannot
  // be started.
  if (examinable(desktop_app())) {
    auto opened = open_link("claude://code/new?folder=" + folder_q + "&q=" + message_q);
    if (!opened) return Err(opened.error());
    if (*opened) return {};
    debug_log("[video_inbox] 桌面 deep link 失败,试 CLI handler");
  }
  if (examinable(home + "/Applications/Claude Code URL Handler.app")) {
    auto opened = open_link("claude-cli://open?cwd=" + folder_q + "&q=" + message_q);
    if (!opened) return Err(opened.error());
    if (*opened) return {};
    debug_log("[video_inbox] CLI deep link 失败,回落 Terminal");
  }

  // The message travels in a file, so no quoting of it can go wrong on the
  // way to the shell.
  const std::string prompt_file = config::home() + "/.veskshots/tmp-video-prompt.txt";
  // Mode 0600 leaves the message readable by its owner only.
  if (auto w = fsx::write_atomic(prompt_file, message, 0600); !w) return Err("write prompt: " + w.error().reason);
  proc::Options opts;
  opts.input = std::string();
  auto r = proc::run({"osascript", "-e", terminal_script(terminal_line(folder, prompt_file))}, opts);
  if (!r.started) return Err("osascript: " + r.start_error);
  if (!r.ok()) return Err("启动会话失败: " + video_text::take_chars(utext::utf8_lossy(r.err), 200));
  return {};
}

}  // namespace video_inbox
