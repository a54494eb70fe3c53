#pragma once
// What the video run remembers between runs, all in the data directory:
// the state file (one entry per link), the progress record of the run at
// work, the single-run lock and the transcript files. Readers take no
// lock; every write is a whole-file rename, so they see whole files only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/statefile.hpp"

namespace video_run {

inline constexpr const char* kBusyIgnore = "视频管道正在跑,等它收工再试";

std::string state_path();     // video_inbox/state.json
std::string progress_path();  // video_inbox/progress.json
std::string lock_path();      // video_inbox/pipeline.lock
std::string transcripts_dir();  // video_transcripts, beside video_inbox; not created here

// {"urls": {link: entry}}; a missing or damaged file reads as an empty map.
json load_state();

// The state as read, with how the reading went: `value` is the file's object
// (or {"urls": {}} when missing, or when the object has no "urls"); when the
// file could not be read or parsed, `state` says so and `value` is empty.
struct LoadedState {
  statefile::State state = statefile::State::Missing;
  std::string error;
  json value;
  // Whether a writer may start from `value`: the file was missing or read
  // whole, and its "urls" is an object.
  bool usable() const;
};
LoadedState load_state_checked();
// Why a run or an ignore refuses to start from this state: the file and
// what is wrong with it, then `tail`. A damaged file is copied aside (once
// per content). Absent when usable.
std::optional<std::string> refusal(const LoadedState& loaded, std::string_view tail);

// Writes the whole state (pretty, two-space indent) under the file's lock.
// Failures are ignored; a file on disk that cannot be parsed is copied aside
// first, and one that cannot be read at all is never replaced.
void save_state(const json& state);
// Inserts or replaces the link's whole entry (a new link goes last).
void set_state(json& state, const std::string& url, json entry);
// True when the link has an entry whose "status" is a string.
bool is_known(const json& state, const std::string& url);

// The single-run lock: an open descriptor holding an exclusive flock, or
// -1 when another holder has it or the file cannot be opened.
int acquire_lock();
// Closes the descriptor on every way out.
class LockGuard {
 public:
  explicit LockGuard(int fd) : fd_(fd) {}
  ~LockGuard();
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Temporary file beside the target, then a rename. Errors
// "写 {temp} 失败:{why}" and "落盘 {target} 失败:{why}".
Status atomic_write(const std::string& path, const std::string& bytes, unsigned mode = 0600);

// The transcript text of a file the run wrote ("来源: {link}\n\n{text}"),
// or the whole file when it has no source label; absent when missing,
// unreadable or blank.
std::optional<std::string> read_transcript(const std::string& path);

// The progress record of the run at work; the file goes with the writer.
class Progress {
 public:
  static Progress start(uint64_t total);
  void write(uint64_t done, uint64_t index, const std::string& stage, const std::string& title,
             const std::string& url) const;
  Progress(Progress&& o) noexcept;
  Progress& operator=(Progress&&) = delete;
  Progress(const Progress&) = delete;
  ~Progress();

 private:
  Progress(std::string path, uint64_t total) : path_(std::move(path)), total_(total) {}
  std::string path_;
  uint64_t total_ = 0;
};

struct FailedItem {
  std::string url;
  std::string stage;
  std::string error;
  std::string at;
  json to_json() const;
};

struct InboxStatus {
  uint64_t pending = 0;
  std::vector<FailedItem> failed;
  std::optional<std::string> links_error;
  json to_json() const;
};

// Pending new links and failed links, newest failure first. Never fails.
InboxStatus status();
// Marks the given failed links "ignored", under the run lock.
Status ignore_failed(const std::vector<std::string>& urls);

}  // namespace video_run
