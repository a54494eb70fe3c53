/*
 * Reads and updates the video inbox's files: the links file, the Markdown seed cards in the vault
 * and the progress record. Cards go from list_seeds through read_seed to parse_seed, which reads
 * the block between the "---" lines; set_status rewrites one line of that block and transcript
 * returns the text under its heading. Card access goes through the vault-bound fsx calls, and the
 * two calls that take a card path from a command first check it with is_card_path. links_mtime
 * also keeps a single process-wide watch that tells the page about changes.
 */
#include "video/inbox.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/app_handle.hpp"
#include "clock/clock.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "lib/url.hpp"
#include "lib/utext.hpp"
#include "platform/file_watch.hpp"
#include "video/chars.hpp"
#include "video/pause.hpp"

namespace video_inbox {
namespace {

namespace fs = std::filesystem;

// Milliseconds between checks in freshen_icloud, atomic so it can be changed while another thread
// is waiting.
std::atomic<long long> g_freshen_pause_ms{500};

std::optional<struct timespec> mtime_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

// substr stops at the end of s, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// An optional sign and decimal digits only; anything else (or overflow) is 0.
int64_t parse_i64(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // Covers both empty text and a lone sign.
  if (i == s.size()) return 0;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return 0;
  // strtoll never clears errno, so an ERANGE left by an earlier call would otherwise look like an
  // overflow here.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno == ERANGE) return 0;
  return v;
}

// Stores one frontmatter value in its field. Unknown keys are ignored, and a repeated key
// overwrites the earlier value, `type` included.
void set_key(VideoSeed& s, const std::string& key, std::string value, bool& is_seed) {
  if (key == "type") is_seed = value == "video-seed";
  else if (key == "status") s.status = std::move(value);
  else if (key == "created") s.created = std::move(value);
  else if (key == "category") s.category = std::move(value);
  else if (key == "caption") s.caption = std::move(value);
  else if (key == "why") s.why = std::move(value);
  else if (key == "author") s.author = std::move(value);
  else if (key == "source_url") s.source_url = std::move(value);
  else if (key == "transcript_file") s.transcript_file = std::move(value);
  else if (key == "saved_at") s.saved_at = std::move(value);
}

// "YYYY-MM-DD HH:MM" of the file's creation time (else its modification
// time), local; empty when unknown or before the epoch.
std::string file_time(const std::string& path) {
  int64_t secs = -1;
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    // Some file systems record no creation time; the mask tells which fields statx really filled
    // in.
    if (sx.stx_mask & STATX_BTIME) secs = sx.stx_btime.tv_sec;
    else if (sx.stx_mask & STATX_MTIME) secs = sx.stx_mtime.tv_sec;
  }
  if (secs < 0) return "";
  // The first 16 characters end at the minutes; replacing the T gives the same layout as the other
  // sort keys.
  std::string t = vesk::clock::iso_of_epoch_local(secs).substr(0, 16);
  std::replace(t.begin(), t.end(), 'T', ' ');
  return t;
}

// Drops everything up to the third hyphen of the file name: "a-b-c-d-e.md" gives "d-e". A name
// with fewer than three hyphens keeps its whole stem.
std::string title_of(const fs::path& p) {
  const std::string stem = p.stem().string();
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    pos = stem.find('-', pos);
    if (pos == std::string::npos) return stem;
    ++pos;
  }
  return stem.substr(pos);
}

}  // namespace

// ---- links file ----------------------------------------------------------

std::string links_txt_path() { return config::cfg().video_links_file; }

void brctl_download(const std::string& path) {
  proc::Options opts;
  opts.input = std::string();
  (void)proc::run({"brctl", "download", path}, opts);
}

void set_freshen_pause_for_tests(std::chrono::milliseconds pause) { g_freshen_pause_ms = pause.count(); }

// `brctl` is the stand-in beside the app (Linux), which fetches nothing: no
// newer copy can arrive, so there is nothing to wait for.
static bool refresh_is_standin() {
  const std::string dir = proc::tools_dir();
  // Without this, an empty folder would make the comparison below look for "/brctl" at the root.
  if (dir.empty()) return false;
  auto found = proc::which("brctl");
  return found && *found == dir + "/brctl";
}

// Requests a newer copy and waits until the file's modification time changes, for at most ten
// pauses, about 5 s at the default 500 ms unless video_pause alters it. A file that cannot be
// examined at the start is left alone. The caller learns nothing about whether a newer copy came.
void freshen_icloud(const std::string& path) {
  // Taken before the request, so a copy that arrives while the command is still running is noticed
  // too.
  const auto before = mtime_of(path);
  if (!before) return;
  proc::Options opts;
  opts.input = std::string();
  if (!proc::run({"brctl", "download", path}, opts).started) return;
  if (refresh_is_standin()) return;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(video_pause::effective(std::chrono::milliseconds(g_freshen_pause_ms.load())));
    const auto now = mtime_of(path);
    if (!now) return;
    // Nanoseconds count as well, since a new copy can fall within the same second as the old one.
    if (now->tv_sec != before->tv_sec || now->tv_nsec != before->tv_nsec) return;
  }
}

void watch_links_file(const std::string& path) {
  if (!app::APP_HANDLE.get()) return;  // no page to tell
  static std::mutex mu;
  // Kept for the process's life: the watch's thread may still report while
  // the process ends.
  static platform::FileWatch* watch = nullptr;
  std::lock_guard<std::mutex> g(mu);
  // links_mtime comes here on every call, so an unchanged path keeps its watch; a new path
  // replaces it.
  if (watch && watch->path() == path) return;
  delete watch;
  watch = new platform::FileWatch(path, [] {
    // The handle is fetched again for each event because it may be gone by the time the file
    // changes.
    if (app::AppHandle* h = app::APP_HANDLE.get()) h->emit(kLinksChangedEvent, json(nullptr));
  });
}

Result<uint64_t> links_mtime() {
  const std::string path = links_txt_path();
  // The watch is set before the download request, so a change the request brings about can be
  // reported.
  watch_links_file(path);
  brctl_download(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err("stat links.txt: " + fsx::os_error(errno));
  // A time before the epoch becomes 0; cast to unsigned it would turn into a huge number.
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(st.st_mtim.tv_sec);
}

// ---- files -------------------------------------------------------------------

std::string env_home() {
  const char* h = std::getenv("HOME");
  // An unset HOME and one that is not valid UTF-8 both give an empty string.
  if (!h || !fsx::valid_utf8(h)) return "";
  return h;
}

// True for any kind of entry stat can reach, links followed. A path hidden by permissions counts
// as absent.
bool examinable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_card_path(const std::string& path) {
  const std::string vault = config::cfg().vault_dir;
  // With no vault set, the folders below would become "/Videos" and "/inbox" at the root.
  if (vault.empty()) return false;
  return fsx::path_inside(vault + "/Videos", path) || fsx::path_inside(vault + "/inbox", path);
}

// ---- seed cards ------------------------------------------------------------

json SeedProject::to_json() const { return json{{"name", name}, {"relevance", relevance}, {"prompt", prompt}}; }

json VideoSeed::to_json() const {
  json ps = json::array();
  for (const auto& p : projects) ps.push_back(p.to_json());
  return json{{"file_path", file_path},   {"title", title},     {"status", status},
              {"created", created},       {"category", category}, {"caption", caption},
              {"why", why},               {"author", author},   {"source_url", source_url},
              {"transcript_file", transcript_file}, {"projects", ps}, {"saved_at", saved_at}};
}

// Text that starts with a double quote is first read as a JSON string, which decodes its escapes.
// Otherwise the outer double quotes are stripped, then the single ones: 'x' gives x, and "a" b,
// which is not JSON, gives a" b.
std::string unquote(std::string_view raw) {
  const std::string t = utext::trim(raw);
  if (!t.empty() && t[0] == '"') {
    if (auto v = jsonx::parse(t); v && v->is_string()) return v->get<std::string>();
  }
  size_t b = 0, e = t.size();
  while (b < e && t[b] == '"') ++b;
  while (e > b && t[e - 1] == '"') --e;
  while (b < e && t[b] == '\'') ++b;
  while (e > b && t[e - 1] == '\'') --e;
  return t.substr(b, e - b);
}

// Reads the frontmatter line by line without a full YAML parser. The result is empty unless the
// text is valid UTF-8, opens with "---" and has the type "video-seed". If no closing "---"
// follows, lines are read to the end. file_path, title and sort_key are left for read_seed.
std::optional<VideoSeed> parse_seed(std::string_view text) {
  if (!fsx::valid_utf8(text)) return std::nullopt;
  const auto lines = video_text::split_lines(text, false);
  if (lines.empty() || utext::trim(lines[0]) != "---") return std::nullopt;
  VideoSeed s;
  bool is_seed = false;
  bool list_mode = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (utext::trim(line) == "---") break;
    if (list_mode) {
      // Inside the list, "- name:" starts a project and the lines after it fill in the latest one.
      // A relevance or prompt that comes before any name is dropped.
      const std::string_view item = utext::trim_start(line);
      if (starts_with(item, "- name:")) {
        s.projects.push_back({unquote(item.substr(7)), 0, ""});
        continue;
      }
      if (starts_with(item, "relevance:")) {
        if (!s.projects.empty()) s.projects.back().relevance = parse_i64(utext::trim(item.substr(10)));
        continue;
      }
      if (starts_with(item, "prompt:")) {
        if (!s.projects.empty()) s.projects.back().prompt = unquote(item.substr(7));
        continue;
      }
      // Other lines that start with a space or a hyphen still belong to the list and are skipped.
      // Anything else, an empty line included, ends it.
      if (!line.empty() && (line[0] == ' ' || line[0] == '-')) continue;
      list_mode = false;  // this line is read as a key line below
    }
    if (starts_with(utext::trim_start(line), "projects:")) {
      list_mode = true;
      continue;
    }
    // Only the first colon divides key from value, so "caption: a: b" keeps "a: b" as its value.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    set_key(s, utext::trim(line.substr(0, colon)), unquote(line.substr(colon + 1)), is_seed);
  }
  if (!is_seed) return std::nullopt;
  std::stable_sort(s.projects.begin(), s.projects.end(),
                   [](const SeedProject& a, const SeedProject& b) { return a.relevance > b.relevance; });
  return s;
}

// Any failure, from an unreadable file to a note that is no seed card, gives nullopt, so
// list_seeds leaves that file out and carries on.
std::optional<VideoSeed> read_seed(const std::string& path) {
  auto text = fsx::read_within(config::cfg().vault_dir, path, fsx::kMaxShownBytes);
  if (!text) return std::nullopt;
  auto s = parse_seed(*text);
  if (!s) return std::nullopt;
  s->file_path = utext::utf8_lossy(path);
  s->title = utext::utf8_lossy(title_of(fs::path(path)));
  if (!s->saved_at.empty()) {
    s->sort_key = s->saved_at;
  } else {
    const std::string ft = file_time(path);
    // The file's time is used only when it falls on the created day, to add a time of day.
    // Otherwise, as for a card copied later, the created day counts from 00:00. With no created
    // value the file's time is taken as it is.
    s->sort_key = starts_with(ft, s->created) ? ft : s->created + " 00:00";
  }
  return s;
}

Result<std::vector<VideoSeed>> list_seeds() {
  const std::string vault = config::cfg().vault_dir;
  std::vector<VideoSeed> seeds;
  for (const std::string& dir : {vault + "/Videos", vault + "/inbox"}) {
    // Cards reached through a link leading out of the vault are left out,
    // a whole folder too.
    auto listed = fsx::list_within(vault, dir);
    if (!listed) {
      // A missing folder is normal and is skipped; any other failure inside the vault fails the
      // whole list, so cards do not vanish silently.
      if (listed.error().kind == fault::Kind::NotFound || !fsx::stays_within(vault, dir)) continue;
      return Err("读视频目录 " + dir + " 失败:" + listed.error());
    }
    for (const auto& e : *listed) {
      if (fs::path(e.name).extension() != ".md") continue;
      if (auto s = read_seed(e.path)) seeds.push_back(std::move(*s));
    }
  }
  // Ready cards come first, then the newest, then by title. Keys compare correctly as plain text
  // because the year leads and the minutes come last.
  std::stable_sort(seeds.begin(), seeds.end(), [](const VideoSeed& a, const VideoSeed& b) {
    const bool ra = a.status == "ready", rb = b.status == "ready";
    if (ra != rb) return ra;
    if (a.sort_key != b.sort_key) return a.sort_key > b.sort_key;
    return a.title < b.title;
  });
  return seeds;
}

Status set_status(const std::string& path, const std::string& status) {
  if (!is_card_path(path)) return Err(path + " 不在知识库的 Videos 或 inbox 目录里,没动它");
  // Read, change and replace under one lock, through a temporary file: a
  // reader never sees half a card, and a crash never leaves one.
  const std::string vault = config::cfg().vault_dir;
  auto guard = fsx::lock_within(vault, path);
  auto text = fsx::read_within(vault, path, kMaxTextFile);
  if (!text) return Err("read: " + text.error());
  std::string out;
  out.reserve(text->size() + 16);
  // Counts the "---" lines passed so far. One means inside the frontmatter, so a "status:" line in
  // the card's body is left alone.
  int fences = 0;
  bool replaced = false;
  size_t start = 0;
  while (start < text->size()) {
    size_t nl = text->find('\n', start);
    // Each piece keeps its own line ending, so the untouched lines are copied byte for byte.
    const size_t end = nl == std::string::npos ? text->size() : nl + 1;
    const std::string_view piece = std::string_view(*text).substr(start, end - start);
    if (utext::trim(piece) == "---") ++fences;
    if (!replaced && fences == 1 && starts_with(piece, "status:")) {
      out += "status: " + status + "\n";
      replaced = true;
    } else {
      out += piece;
    }
    start = end;
  }
  // Nothing has been written at this point, so a card without the field stays as it was.
  if (!replaced) return Err(path + " 的 frontmatter 里没有 status 字段,没改");
  struct stat st {};
  // The file is replaced by a new one, so its permission bits are carried over; 0644 serves when
  // they cannot be read.
  const unsigned mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  if (auto w = fsx::write_within(vault, path, out, mode); !w) return Err("write: " + w.error().reason);
  return {};
}

std::string pct_encode(std::string_view s) { return url_encode(s); }

Result<std::string> transcript(const std::string& path) {
  if (!is_card_path(path)) return Err("读卡片失败:" + path + " 不在知识库的 Videos 或 inbox 目录里");
  auto text = fsx::read_within(config::cfg().vault_dir, path, kMaxTextFile);
  if (!text) return Err("读卡片失败:" + text.error());
  static constexpr std::string_view kHeading = "## 转译全文";
  // The heading starts a line: the same words inside a title or a caption
  // line are not it.
  size_t at = text->find(kHeading);
  while (at != std::string::npos && at != 0 && (*text)[at - 1] != '\n') at = text->find(kHeading, at + 1);
  if (at == std::string::npos) return Err("这张卡里没有「转译全文」一节");
  // Takes everything after the heading to the end of the card, later headings included.
  return utext::trim(utext::utf8_lossy(std::string_view(*text).substr(at + kHeading.size())));
}

std::string progress_file_path() { return config::home() + "/.veskshots/video_inbox/progress.json"; }

// Returns the current run's progress, or nullopt when there is none to show. A record that is too
// old or whose process has ended is deleted on the way, so reading can change the disk.
std::optional<json> read_progress_file(const std::string& path) {
  const auto m = mtime_of(path);
  if (!m) return std::nullopt;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(m->tv_sec) +
                                                                      std::chrono::nanoseconds(m->tv_nsec)));
  const auto age = std::chrono::system_clock::now() - modified;
  // Whole seconds are compared, so a file aged 600.9 s is kept and one aged 601 s is removed. A
  // modification time in the future gives a negative age and is kept.
  if (std::chrono::floor<std::chrono::seconds>(age).count() >= 601) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  auto text = fsx::read_file(path);
  if (!text) return std::nullopt;
  auto record = jsonx::parse(*text);
  // The record of a run that was killed ends with it, as the stale one does.
  if (record && record->is_object() && record->contains("pid") && (*record)["pid"].is_number_unsigned()) {
    const auto pid = (*record)["pid"].get<uint64_t>();
    // Signal 0 delivers nothing and only tests whether the process exists. Just ESRCH proves it is
    // gone, since EPERM means it runs under another user. The range check matters because 0 or a
    // negative pid would address process groups.
    if (pid > 0 && pid <= INT32_MAX && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlink(path.c_str());
      return std::nullopt;
    }
  }
  return record;
}

}  // namespace video_inbox
