#include <atomic>
#include <charconv>
#include <chrono>
#include <thread>

#include "anthropic/anthropic.hpp"
#include "lib/json.hpp"
#include "lib/log.hpp"
#include "lib/proc.hpp"
#include "lib/record.hpp"
#include "lib/utext.hpp"
#include "music/music.hpp"

namespace music {

namespace {
std::atomic<int> g_play_wait_ms{2500};

// A signed 32-bit decimal: optional sign, then digits only.
std::optional<int> parse_pid(const std::string& line) {
  std::string_view s = line;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || (s[0] == '-' && s.size() == 1)) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  if (s[0] == '-' && s.size() > 1 && s[1] == '+') return std::nullopt;
  return v;
}
}  // namespace

void set_play_wait_ms_for_tests(int ms) { g_play_wait_ms = ms; }

std::string orpheus_url(const std::string& id) {
  json cmd = json::object();
  cmd["type"] = "song";
  cmd["id"] = id;
  cmd["cmd"] = "play";
  return "orpheus://" + anthropic::base64(jsonx::compact(cmd));
}

Status netease_search_play(const std::string& term) {
  const std::string url = orpheus_url(term);
  auto out = proc::run({"open", url});
  if (!out.started) return Err("spawn open: " + out.start_error);
  const std::string exit = out.exit_code >= 0 ? "Some(" + std::to_string(out.exit_code) + ")" : "None";
  debug_log("[netease_play] id=" + term + " url=" + url + " exit=" + exit);
  if (out.exit_code == 0) return {};
  return Err("open orpheus failed: " + utext::utf8_lossy(out.err));
}

Status apple_music_open_play(const std::string& url) {
  auto opened = proc::run({"open", url});
  if (!opened.started) return Err("open: " + opened.start_error);
  if (opened.exit_code != 0) return Err("open failed: " + utext::utf8_lossy(opened.err));
  std::this_thread::sleep_for(std::chrono::milliseconds(g_play_wait_ms.load()));
  auto pg = proc::run({"pgrep", "-x", "Music"});
  if (!pg.started) return Err("pgrep: " + pg.start_error);
  std::string text = utext::trim(utext::utf8_lossy(pg.out));
  auto pid = parse_pid(text.substr(0, text.find('\n')));
  if (!pid) return Err("Music not running");

  auto app = ax::application(*pid);
  uint32_t visited = 0;
  std::vector<std::string> lines;
  const bool pressed = ax::press_button_where(*app, 0, visited, lines);
  std::string listed = "[";
  for (size_t i = 0; i < lines.size(); ++i) listed += (i ? ", " : "") + rec::debug_quote(lines[i]);
  debug_log("[apple_music_open_play] pressed=" + std::string(pressed ? "true" : "false") +
            " visited=" + std::to_string(visited) + " log=" + listed + "]");
  if (!pressed) return Err("play button not found");
  return {};
}

}  // namespace music
