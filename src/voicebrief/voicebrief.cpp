/*
 * Lists the voice briefs in the ElevenLabs folder under the home directory and reads their audio
 * for the page. list_briefs sorts the folder's .mp3 entries into regular files, paired by time
 * stamp into episodes, and symbolic links, which become the latest brief or the specials.
 * episode_from describes one file for both kinds, using iso_utc to turn the stamp in its name into
 * a time. read_audio works separately from a path the caller gives, and accepts it only when it
 * resolves into the folder.
 */
#include "voicebrief/voicebrief.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/utext.hpp"

namespace voice_brief {

namespace {

constexpr const char* kLatest = "最新哨报.mp3";
constexpr std::string_view kSped = "_x1.1";

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The text between "tts_" and ".mp3" of a brief file's name.
std::optional<std::string_view> stamp_part(std::string_view name) {
  // The prefix and the extension take 4 characters each, so 8 is the shortest name that holds both
  // without overlap; "tts_.mp3" gives an empty stamp.
  if (name.size() < 8 || name.rfind("tts_", 0) != 0 || !ends_with(name, ".mp3")) return std::nullopt;
  return name.substr(4, name.size() - 8);
}

bool is_sped(std::string_view stamp) { return stamp.size() >= kSped.size() && ends_with(stamp, kSped); }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Trailing slashes are dropped first, so "/a/b/" gives "b"; the root and a last part of ".." give
// an empty name.
std::string last_component(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") return "";
  size_t slash = p.rfind('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  return last == ".." ? "" : last;
}

// Resolves links and ".." to an absolute path. The path must exist; on failure the system's reason
// goes into why, which is otherwise left alone.
std::optional<std::string> canonical(const std::string& path, std::string& why) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) {
    why = fsx::os_error(errno);
    return std::nullopt;
  }
  return std::string(buf);
}

}  // namespace

std::string brief_dir() { return config::home() + "/ElevenLabs"; }

// "tts_2024-05-06T07-08-09-123Z_x1.1.mp3" gives "2024-05-06T07:08:09.123Z": the speed suffix is
// cut, the date is kept, and the dashes in the time become colons and a dot. The shape is checked,
// not the calendar; a name of another shape gives no time.
std::optional<std::string> iso_utc(const std::string& file_name) {
  auto part = stamp_part(file_name);
  if (!part) return std::nullopt;
  std::string_view stamp = *part;
  if (is_sped(stamp)) stamp.remove_suffix(kSped.size());
  size_t t = stamp.find('T');
  if (t != 10) return std::nullopt;
  for (size_t i = 0; i < 10; ++i)
    if (!((stamp[i] >= '0' && stamp[i] <= '9') || stamp[i] == '-')) return std::nullopt;
  if (stamp.size() < 12 || stamp.back() != 'Z') return std::nullopt;
  // Of the 12 characters taken off, 11 are the date with its "T" and one is the closing "Z"; the
  // length check above keeps the subtraction from wrapping.
  std::string_view time = stamp.substr(11, stamp.size() - 12);
  std::vector<std::string_view> pieces;
  size_t at = 0;
  while (true) {
    size_t dash = time.find('-', at);
    pieces.push_back(time.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at));
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  // Hours, minutes, seconds and fraction, so "07-08-09" without a fraction is refused.
  if (pieces.size() != 4) return std::nullopt;
  for (auto p : pieces)
    if (!all_digits(p)) return std::nullopt;
  return std::string(stamp.substr(0, 10)) + "T" + std::string(pieces[0]) + ":" + std::string(pieces[1]) + ":" +
         std::string(pieces[2]) + "." + std::string(pieces[3]) + "Z";
}

Result<json> episode_from(const std::string& path, bool sped) {
  const std::string file_name = utext::utf8_lossy(last_component(path));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Err(file_name + ": " + fsx::os_error(errno));
  auto iso = iso_utc(file_name);
  return json{{"path", utext::utf8_lossy(path)},
              {"file_name", file_name},
              {"iso_utc", iso ? json(*iso) : json(nullptr)},
              {"size_bytes", static_cast<uint64_t>(st.st_size)},
              {"sped", sped}};
}

Result<json> list_briefs() {
  const std::string dir = brief_dir();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr)
    return Err("读 " + utext::utf8_lossy(dir) + " 失败:" + fsx::os_error(errno) + "(这台机器没有语音哨报链路?)");
  struct Pair {
    std::optional<std::string> normal, sped;
  };
  std::map<std::string, Pair> briefs;  // key → file paths; byte order puts the newest stamp last
  std::vector<std::pair<std::string, std::string>> links;  // (name, path) in listing order
  while (dirent* e = ::readdir(d)) {
    const std::string raw = e->d_name;
    const std::string name = utext::utf8_lossy(raw);
    if (!ends_with(name, ".mp3")) continue;
    // Built from the raw name, because the lossy one may no longer match the file on disk.
    const std::string path = dir + "/" + raw;
    struct stat st;
    // lstat describes the entry itself; stat would follow links and they could not be told apart
    // from the briefs.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      links.emplace_back(name, path);
    } else if (S_ISREG(st.st_mode)) {
      auto part = stamp_part(name);
      if (!part) continue;
      // Cutting the suffix gives both versions of a brief the same key, so they end up in one
      // Pair.
      if (is_sped(*part)) briefs[std::string(part->substr(0, part->size() - kSped.size()))].sped = path;
      else briefs[std::string(*part)].normal = path;
    }
  }
  ::closedir(d);

  json episodes = json::array();
  // Walks backwards for newest first, one episode per stamp, with the sped-up file preferred. A
  // key exists only once a path was stored under it, so normal is set whenever sped is not.
  for (auto it = briefs.rbegin(); it != briefs.rend(); ++it) {
    const bool sped = it->second.sped.has_value();
    auto ep = episode_from(sped ? *it->second.sped : *it->second.normal, sped);
    // A file that vanished since the listing is left out without a warning.
    if (ep) episodes.push_back(std::move(*ep));
  }

  json latest = nullptr, latest_error = nullptr;
  json specials = json::array(), warnings = json::array();
  for (const auto& [name, path] : links) {
    std::string why;
    auto target = canonical(path, why);
    if (!target) {
      std::string msg = name + " 软链悬空:" + why;
      // A dangling latest link has its own field, so latest stays null with the reason beside it;
      // other dangling links only add a warning.
      if (name == kLatest) latest_error = msg;
      else warnings.push_back(msg);
      continue;
    }
    auto ep = episode_from(*target, target->find(kSped) != std::string::npos);
    if (!ep) {
      warnings.push_back(name + " 指向的文件读不了:" + ep.error());
      continue;
    }
    if (name == kLatest) {
      latest = std::move(*ep);
    } else {
      // Removes the extension repeatedly, so "a.mp3.mp3" is shown as "a".
      std::string_view shown = name;
      while (ends_with(shown, ".mp3")) shown.remove_suffix(4);
      specials.push_back(json{{"name", std::string(shown)}, {"episode", std::move(*ep)}});
    }
  }
  return json{{"dir", utext::utf8_lossy(dir)}, {"latest", latest},     {"latest_error", latest_error},
              {"specials", specials},          {"episodes", episodes}, {"warnings", warnings}};
}

Result<std::string> read_audio(const std::string& path) {
  std::string why;
  auto dir = canonical(brief_dir(), why);
  if (!dir) return Err("哨报目录不可用:" + why);
  auto file = canonical(path, why);
  // Both sides are resolved before they are compared, so a ".." or a link leading out of the
  // folder is judged by where it ends. The read below uses this resolved path too.
  if (!file) return Err("文件不可用:" + why);
  // The folder itself counts as inside: asking for it fails as a read.
  if (*file != *dir && !fsx::path_inside(*dir, *file)) return Err("拒绝:不在哨报目录内");
  auto bytes = fsx::read_file(*file);
  if (!bytes) return Err("读 " + utext::utf8_lossy(*file) + " 失败:" + bytes.error());
  return std::move(*bytes);
}

void register_commands(cmd::Table& t) {
  t.task("list_voice_briefs", [](cmd::Args&) -> Result<json> { return list_briefs(); });
  // Answers raw bytes: the bridge hands a binary value to the page as an
  // ArrayBuffer.
  t.task("read_voice_brief_audio", [](cmd::Args& a) -> Result<json> {
    auto bytes = read_audio(a.req<std::string>("path"));
    if (!bytes) return Err(bytes.error());
    return json::binary(json::binary_t::container_type(bytes->begin(), bytes->end()));
  });
}

}  // namespace voice_brief
