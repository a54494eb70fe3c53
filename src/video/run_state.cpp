#include "video/run_state.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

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
std::string progress_path() { return config::data_dir() + "/video_inbox/progress.json"; }
std::string lock_path() { return config::data_dir() + "/video_inbox/pipeline.lock"; }
std::string transcripts_dir() { return config::data_dir() + "/video_transcripts"; }

bool LoadedState::usable() const {
  if (state != statefile::State::Missing && state != statefile::State::Ok) return false;
  auto it = value.find("urls");
  return it != value.end() && it->is_object();
}

LoadedState load_state_checked() {
  const std::string path = state_path();
  auto read = statefile::read_object(path);
  LoadedState out;
  out.state = read.state;
  out.error = std::move(read.error);
  if (read.state == statefile::State::Ok && read.value.contains("urls")) {
    out.value = std::move(read.value);
  } else {
    out.value = empty_state();
  }
  return out;
}

json load_state() {
  LoadedState l = load_state_checked();
  return l.state == statefile::State::Ok ? std::move(l.value) : empty_state();
}

std::optional<std::string> refusal(const LoadedState& loaded, std::string_view tail) {
  if (loaded.usable()) return std::nullopt;
  const std::string path = state_path();
  switch (loaded.state) {
    case statefile::State::Unreadable:
      return "读不了视频管道的状态文件 " + path + ":" + loaded.error + " —— " + std::string(tail);
    case statefile::State::Unparsable: {
      // Kept aside once: a card that retries every half minute must not
      // fill the folder with copies of the same bytes.
      auto guard = fsx::lock_path(path);
      auto bytes = fsx::read_file(path);
      if (bytes && !kept_aside(path, *bytes)) {
        (void)statefile::before_replace(loaded.state, path, loaded.error, "video_inbox");
      }
      return "视频管道的状态文件 " + path + " 解析不了(" + loaded.error + ")—— " + std::string(tail);
    }
    default:
      return "视频管道的状态文件 " + path + " 里的 urls 不是对象 —— " + std::string(tail);
  }
}

void save_state(const json& state) {
  const std::string path = state_path();
  (void)fsx::create_dirs(parent_of(path), 0700);
  auto guard = fsx::lock_path(path);
  const auto now = statefile::read_object(path);
  if (!statefile::before_replace(now.state, path, now.error, "video_inbox")) return;
  (void)atomic_write(path, jsonx::pretty(state));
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

int acquire_lock() {
  const std::string path = lock_path();
  (void)fsx::create_dirs(parent_of(path), 0700);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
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

InboxStatus status() {
  InboxStatus out;
  const json state = load_state();
  const std::string links = config::cfg().video_links_file;
  auto text = fsx::read_file(links);
  if (text) {
    auto parts = video_pipeline::parse_inbox(*text);
    auto cands = video_pipeline::collect_candidates(parts.inbox, parts.done,
                                                    [&](const std::string& u) { return is_known(state, u); });
    out.pending = cands.size();
  } else if (!missing(links)) {
    out.links_error = "读不到收件箱文件 " + links + ":" + text.error();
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
  // Writing over a state that could not be read would forget paid tasks.
  if (loaded.state == statefile::State::Unreadable || loaded.state == statefile::State::Unparsable) {
    return Err(*refusal(loaded, "没改"));
  }
  json state = std::move(loaded.value);
  auto it = state.find("urls");
  if (it != state.end() && it->is_object()) {
    for (const auto& url : urls) {
      auto e = it->find(url);
      if (e == it->end() || !e->is_object()) continue;
      auto st = e->find("status");
      if (st != e->end() && st->is_string() && st->get<std::string>() == "failed") *st = "ignored";
    }
  }
  save_state(state);
  return {};
}

}  // namespace video_run
