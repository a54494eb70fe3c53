#include "video/run_state.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include "clock/clock.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/utext.hpp"
#include "video/inbox.hpp"
#include "video/pipeline.hpp"

namespace video_run {
namespace {

namespace fs = std::filesystem;

std::string parent_of(const std::string& path) { return fs::path(path).parent_path().string(); }

json empty_state() { return json{{"urls", json::object()}}; }

// Nothing at the path (as opposed to a file that cannot be read).
bool missing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::string str_or_empty(const json& entry, const char* key) {
  if (!entry.is_object()) return "";
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A copy of these bytes already lies beside the file ("{name}.bad-…").
bool kept_aside(const std::string& path, const std::string& bytes) {
  const fs::path p(path);
  const std::string prefix = p.filename().string() + ".bad-";
  std::error_code ec;
  for (fs::directory_iterator it(p.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
    if (auto copy = fsx::read_file(it->path().string()); copy && *copy == bytes) return true;
  }
  return false;
}

}  // namespace

std::string state_path() { return config::data_dir() + "/video_inbox/state.json"; }
std::string journal_path() { return config::data_dir() + "/video_inbox/state.journal"; }
std::string progress_path() { return config::data_dir() + "/video_inbox/progress.json"; }
std::string lock_path() { return config::data_dir() + "/video_inbox/pipeline.lock"; }
std::string transcripts_dir() { return config::data_dir() + "/video_transcripts"; }

namespace {

// Which file sits at the path now: a rename puts another one there.
std::optional<std::pair<dev_t, ino_t>> identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

// The state file and its journal as one snapshot: a fold that replaced the
// state file while they were read means reading them again. (Lines of a
// journal that is already folded in replay to the same state.)
struct Snapshot {
  statefile::Object state;
  Result<std::vector<std::string>> journal = std::vector<std::string>();
};
Snapshot snapshot() {
  const std::string path = state_path();
  Snapshot out;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto before = identity(path);
    out.state = statefile::read_object(path);
    out.journal = fsx::read_lines(journal_path());
    if (identity(path) == before) break;
  }
  return out;
}

// One journal line: {"url", "entry"} sets the link's entry; {"url", "mark":
// "submitting", "at"} notes a submission about to be made; {"url", "mark":
// "none"} withdraws that note.
json entry_record(const std::string& url, json entry) {
  json r = json::object();
  r["url"] = url;
  r["entry"] = std::move(entry);
  return r;
}
json mark_record(const std::string& url, const char* mark) {
  json r = json::object();
  r["url"] = url;
  r["mark"] = mark;
  if (std::string_view(mark) == "submitting") r["at"] = vesk::clock::iso_of_epoch_local(vesk::clock::now_epoch());
  return r;
}

void drop(std::vector<std::string>& list, const std::string& url) { std::erase(list, url); }

// Replays the journal's lines on the state; the damage when a whole line is
// not a record.
std::optional<std::string> replay(const std::vector<std::string>& lines, json& state,
                                  std::vector<std::string>& submitting) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string at = "第 " + std::to_string(i + 1) + " 行";
    auto rec = jsonx::parse(lines[i]);
    if (!rec) return at + "不是 JSON";
    const json* url = rec->is_object() && rec->contains("url") ? &(*rec)["url"] : nullptr;
    if (!url || !url->is_string()) return at + "没有链接";
    const std::string link = url->get<std::string>();
    if (auto e = rec->find("entry"); e != rec->end() && e->is_object()) {
      set_state(state, link, std::move(*e));
      drop(submitting, link);
      continue;
    }
    auto mark = rec->find("mark");
    const std::string m = mark != rec->end() && mark->is_string() ? mark->get<std::string>() : "";
    if (m == "submitting") {
      drop(submitting, link);
      submitting.push_back(link);
    } else if (m == "none") {
      drop(submitting, link);
    } else {
      return at + "不是进度记录";
    }
  }
  return std::nullopt;
}

// Copies a damaged file aside, once per content: a card that retries every
// half minute must not fill the folder with copies of the same bytes.
void keep_aside_once(const std::string& path, const std::string& why) {
  auto guard = fsx::lock_path(path);
  auto bytes = fsx::read_file(path);
  if (bytes && !kept_aside(path, *bytes)) {
    (void)statefile::before_replace(statefile::State::Unparsable, path, why, "video_inbox");
  }
}

Status write_state(const json& state) {
  const std::string path = state_path();
  (void)fsx::create_dirs(parent_of(path), 0700);
  auto guard = fsx::lock_path(path);
  const auto now = statefile::read_object(path);
  if (auto kept = statefile::before_replace(now.state, path, now.error, "video_inbox"); !kept) return kept;
  return atomic_write(path, jsonx::pretty(state));
}

}  // namespace

bool LoadedState::usable() const {
  if (state != statefile::State::Missing && state != statefile::State::Ok) return false;
  if (!damage.empty()) return false;
  auto it = value.find("urls");
  return it != value.end() && it->is_object();
}

LoadedState load_state_checked() {
  Snapshot snap = snapshot();
  LoadedState out;
  out.state = snap.state.state;
  out.error = std::move(snap.state.error);
  out.value = empty_state();
  if (snap.state.state == statefile::State::Ok) {
    json& read = snap.state.value;
    auto urls = read.find("urls");
    if (urls != read.end()) {
      if (!urls->is_object()) {
        out.damaged_file = state_path();
        out.damage = "里的 urls 不是对象";
      }
      out.value = std::move(read);
    } else if (!read.empty()) {
      // Keys the run would drop at its first save, and no links to go by.
      out.damaged_file = state_path();
      out.damage = "里没有 urls 对象";
    }
  }
  if (!out.damage.empty() || (out.state != statefile::State::Ok && out.state != statefile::State::Missing)) return out;
  if (!snap.journal) {
    out.damaged_file = journal_path();
    out.damage = "读不了:" + snap.journal.error();
    return out;
  }
  out.journaled = !snap.journal->empty();
  if (auto bad = replay(*snap.journal, out.value, out.submitting)) {
    out.damaged_file = journal_path();
    out.damage = *bad;
  }
  return out;
}

std::optional<std::string> refusal(const LoadedState& loaded, std::string_view tail) {
  if (loaded.usable()) return std::nullopt;
  const std::string path = state_path();
  const std::string rest = " —— " + std::string(tail);
  switch (loaded.state) {
    case statefile::State::Unreadable:
      return "读不了视频管道的状态文件 " + path + ":" + loaded.error + rest;
    case statefile::State::Unparsable:
      keep_aside_once(path, loaded.error);
      return "视频管道的状态文件 " + path + " 解析不了(" + loaded.error + ")" + rest;
    default:
      break;
  }
  if (loaded.damaged_file == journal_path()) {
    keep_aside_once(loaded.damaged_file, loaded.damage);
    return "视频管道的进度日志 " + loaded.damaged_file + " " + loaded.damage + rest;
  }
  keep_aside_once(path, loaded.damage);
  return "视频管道的状态文件 " + path + " " + loaded.damage + rest;
}

void set_state(json& state, const std::string& url, json entry) {
  if (!state.is_object()) return;
  auto it = state.find("urls");
  if (it == state.end() || !it->is_object()) return;
  (*it)[url] = std::move(entry);
}

bool is_known(const json& state, const std::string& url) {
  if (!state.is_object()) return false;
  auto urls = state.find("urls");
  if (urls == state.end() || !urls->is_object()) return false;
  auto e = urls->find(url);
  if (e == urls->end() || !e->is_object()) return false;
  auto st = e->find("status");
  return st != e->end() && st->is_string();
}

Writer::Writer(LoadedState loaded)
    : state_(std::move(loaded.value)),
      submitting_(std::move(loaded.submitting)),
      unfolded_(loaded.journaled),
      changed_(loaded.journaled) {}

Status Writer::append(const json& record) {
  unfolded_ = true;
  const std::string path = journal_path();
  (void)fsx::create_dirs(parent_of(path), 0700);
  if (auto w = fsx::append_line(path, jsonx::compact(record), 0600); !w) {
    return Err("写 " + path + " 失败:" + w.error());
  }
  return {};
}

Status Writer::set(const std::string& url, json entry) {
  changed_ = true;
  set_state(state_, url, entry);
  drop(submitting_, url);
  return append(entry_record(url, std::move(entry)));
}

Status Writer::mark_submitting(const std::string& url) { return append(mark_record(url, "submitting")); }

Status Writer::unmark(const std::string& url) { return append(mark_record(url, "none")); }

std::vector<std::string> Writer::settle_interrupted() {
  std::vector<std::string> cut = std::move(submitting_);
  submitting_.clear();
  const std::string at = vesk::clock::iso_of_epoch_local(vesk::clock::now_epoch());
  for (const auto& url : cut) {
    json e = json::object();
    e["status"] = "failed";
    e["stage"] = "transcribe";
    e["error"] = kInterrupted;
    e["at"] = at;
    (void)set(url, std::move(e));
  }
  return cut;
}

Status Writer::fold(bool always) {
  // The journal goes only once the state file holds what it says (marks
  // alone, taken back, change nothing in it).
  Status w = changed_ || always ? write_state(state_) : Status();
  if (w) {
    ::unlink(journal_path().c_str());
    unfolded_ = changed_ = false;
  }
  return w;
}

int acquire_lock() {
  const std::string path = lock_path();
  (void)fsx::create_dirs(parent_of(path), 0700);
  // Owner-only as the rest of the data folder, a lock file an earlier
  // version left readable included (never a file a link there leads to).
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat at {}, opened {};
  if (::lstat(path.c_str(), &at) == 0 && S_ISREG(at.st_mode) && ::fstat(fd, &opened) == 0 &&
      opened.st_ino == at.st_ino && opened.st_dev == at.st_dev && (opened.st_mode & 077) != 0)
    (void)::fchmod(fd, 0600);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  // The process id is for people looking at the file; nothing reads it.
  if (::ftruncate(fd, 0) == 0) {
    const std::string pid = std::to_string(::getpid());
    (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  }
  return fd;
}

LockGuard::~LockGuard() {
  if (fd_ >= 0) ::close(fd_);
}

Status atomic_write(const std::string& path, const std::string& bytes, unsigned mode) {
  auto w = fsx::write_atomic(path, bytes, mode);
  if (w) return {};
  const auto& e = w.error();
  if (e.stage == fsx::WriteStage::Write) return Err("写 " + e.path + " 失败:" + e.reason);
  return Err("落盘 " + path + " 失败:" + e.reason);
}

std::optional<std::string> read_transcript(const std::string& path) {
  // The path comes from the state file: a device or a FIFO named there must
  // not hang the run, nor a huge file fill its memory.
  auto text = fsx::read_file(path, video_inbox::kMaxTextFile);
  if (!text || !fsx::valid_utf8(*text)) return std::nullopt;
  static constexpr std::string_view kLabel = "来源:";
  std::string_view body = *text;
  const size_t sep = body.find("\n\n");
  if (body.substr(0, kLabel.size()) == kLabel && sep != std::string_view::npos && sep >= kLabel.size()) {
    body = body.substr(sep + 2);
  }
  if (utext::is_blank(body)) return std::nullopt;
  return std::string(body);
}

Progress Progress::start(uint64_t total) {
  Progress p(progress_path(), total);
  (void)fsx::create_dirs(parent_of(p.path_), 0700);
  p.write(0, 0, "transcribe", "", "");
  return p;
}

Progress::Progress(Progress&& o) noexcept : path_(std::move(o.path_)), total_(o.total_) { o.path_.clear(); }

void Progress::write(uint64_t done, uint64_t index, const std::string& stage, const std::string& title,
                     const std::string& url) const {
  json rec = json::object();
  rec["pid"] = static_cast<uint32_t>(::getpid());
  rec["total"] = total_;
  rec["done"] = done;
  rec["index"] = index;
  rec["stage"] = stage;
  rec["title"] = title;
  rec["url"] = url;
  rec["updated_at"] = vesk::clock::iso_of_epoch_local(std::max<int64_t>(0, vesk::clock::now_epoch()));
  (void)atomic_write(path_, jsonx::compact(rec));
}

Progress::~Progress() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

json FailedItem::to_json() const { return json{{"url", url}, {"stage", stage}, {"error", error}, {"at", at}}; }

json InboxStatus::to_json() const {
  json items = json::array();
  for (const auto& f : failed) items.push_back(f.to_json());
  return json{{"pending", pending}, {"failed", items}, {"links_error", links_error ? json(*links_error) : json()}};
}

Result<std::string> read_links(const std::string& path) {
  auto text = fsx::read_file(path);
  if (text && !fsx::valid_utf8(*text)) text = Err(std::string("stream did not contain valid UTF-8"));
  if (!text) return Err("读不到收件箱文件 " + path + ":" + text.error());
  return text;
}

InboxStatus status() {
  InboxStatus out;
  const LoadedState loaded = load_state_checked();
  const json& state = loaded.value;
  // A link being submitted right now is neither new nor failed yet.
  const std::unordered_set<std::string> submitting(loaded.submitting.begin(), loaded.submitting.end());
  const std::string links = config::cfg().video_links_file;
  if (!missing(links)) {
    if (auto text = read_links(links)) {
      auto parts = video_pipeline::parse_inbox(*text);
      auto cands = video_pipeline::collect_candidates(parts.inbox, parts.done, [&](const std::string& u) {
        return is_known(state, u) || submitting.count(u) > 0;
      });
      out.pending = cands.size();
    } else {
      out.links_error = text.error();
    }
  }
  auto urls = state.find("urls");
  if (urls != state.end() && urls->is_object()) {
    for (const auto& [url, entry] : urls->items()) {
      if (!entry.is_object()) continue;
      auto st = entry.find("status");
      if (st == entry.end() || !st->is_string() || st->get<std::string>() != "failed") continue;
      out.failed.push_back({url, str_or_empty(entry, "stage"), str_or_empty(entry, "error"), str_or_empty(entry, "at")});
    }
  }
  std::stable_sort(out.failed.begin(), out.failed.end(),
                   [](const FailedItem& a, const FailedItem& b) { return a.at > b.at; });
  return out;
}

Status ignore_failed(const std::vector<std::string>& urls) {
  LockGuard lock(acquire_lock());
  if (!lock.held()) return Err(kBusyIgnore);
  LoadedState loaded = load_state_checked();
  // Writing over a state that could not be read would forget paid tasks;
  // one of the wrong shape would record nothing.
  if (auto why = refusal(loaded, "没改")) return Err(*why);
  Writer w(std::move(loaded));
  w.settle_interrupted();
  Status journaled;
  for (const auto& url : urls) {
    auto urls_obj = w.state().find("urls");
    auto e = urls_obj->find(url);
    if (e == urls_obj->end() || !e->is_object()) continue;
    auto st = e->find("status");
    if (st == e->end() || !st->is_string() || st->get<std::string>() != "failed") continue;
    json entry = *e;
    entry["status"] = "ignored";
    if (auto r = w.set(url, std::move(entry)); !r && journaled) journaled = r;
  }
  // Recorded when either the journal or the state file took it.
  Status folded = w.fold(true);
  if (!journaled && !folded) return folded;
  return {};
}

}  // namespace video_run
