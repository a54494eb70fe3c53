/*
 * Hands a song to a desktop player through the system's open command. For NetEase the play command
 * travels inside the address itself, so the work ends once open has exited. For Apple Music the
 * link is opened first, then after a wait the Music process is looked up and its Play button
 * pressed through the ax functions. Both paths check the address before starting a process and
 * report failures as error text.
 */
#include <atomic>
#include <cctype>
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
  // std::from_chars accepts a minus but no plus, which is why the plus is removed above. It may
  // stop early, so the end pointer is compared too: "12a" is rejected, as is a number that does
  // not fit an int.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  if (s[0] == '-' && s.size() > 1 && s[1] == '+') return std::nullopt;
  return v;
}
}  // namespace

void set_play_wait_ms_for_tests(int ms) { g_play_wait_ms = ms; }

namespace {
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
bool has_scheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && lower_ascii(url.substr(0, scheme.size())) == scheme;
}
}  // namespace

bool apple_music_link(std::string_view url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  if (has_scheme(url, "music://")) return true;
  if (!has_scheme(url, "https://")) return false;
  std::string_view rest = url.substr(8);
  // Everything up to the first "/", "?" or "#" is compared as a whole, so a port or user part
  // makes the match fail: "music.apple.com:443" equals none of the hosts.
  const std::string host = lower_ascii(rest.substr(0, rest.find_first_of("/?#")));
  return host == "music.apple.com" || host == "itunes.apple.com" || host == "geo.music.apple.com";
}

std::string orpheus_url(const std::string& id) {
  json cmd = json::object();
  cmd["type"] = "song";
  cmd["id"] = id;
  cmd["cmd"] = "play";
  return "orpheus://" + anthropic::base64(jsonx::compact(cmd));
}

Status netease_search_play(const std::string& term) {
  // No search happens here: the argument goes unchanged into the id field of the play command.
  const std::string url = orpheus_url(term);
  // The address is ours, but the hand-off opens nothing but the client's scheme.
  if (!has_scheme(url, "orpheus://")) return Err("refused address (only orpheus:// is opened): " + url);
  auto out = proc::run({"open", url});
  if (!out.started) return Err("spawn open: " + out.start_error);
  const std::string exit = out.exit_code >= 0 ? "Some(" + std::to_string(out.exit_code) + ")" : "None";
  debug_log("[netease_play] id=" + term + " url=" + url + " exit=" + exit);
  if (out.exit_code == 0) return {};
  return Err("open orpheus failed: " + utext::utf8_lossy(out.err));
}

Status apple_music_open_play(const std::string& url) {
  // The address comes from the page (and, before it, from a search answer):
  // whatever else it names would be opened by the desktop's default handler.
  if (!apple_music_link(url))
    return Err("refused address (only music:// and Apple Music https:// links are opened): " + url);
  auto opened = proc::run({"open", url});
  if (!opened.started) return Err("open: " + opened.start_error);
  if (opened.exit_code != 0) return Err("open failed: " + utext::utf8_lossy(opened.err));
  // The process lookup and the button search come after this wait, so a player that open has just
  // launched has time to appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(g_play_wait_ms.load()));
  auto pg = proc::run({"pgrep", "-x", "Music"});
  if (!pg.started) return Err("pgrep: " + pg.start_error);
  std::string text = utext::trim(utext::utf8_lossy(pg.out));
  // pgrep prints one process number per line and the first is used. Without a match the text is
  // empty, which parse_pid rejects.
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
