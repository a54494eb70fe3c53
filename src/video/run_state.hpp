#pragma once
// What the video run remembers between runs, all in the data directory:
// the state file (one entry per link) and the journal of changes not yet
// folded into it, the progress record of the run at work, the single-run
// lock and the transcript files. Readers take no lock: every rewrite is a
// whole-file rename and the journal grows by whole synced lines, so they
// see whole files and whole lines only.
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

// The journal beside the state (video_inbox/state.journal): the changes of
// the run at work, one line each, synced as they are made, so a link's step
// costs the same however many links the state holds. The state file itself
// is rewritten only when the journal is folded into it: at the start and the
// end of a run, and when failed links are ignored.
std::string journal_path();

// Why a link whose submission was cut short (the run died between marking
// it and hearing back) is listed as failed rather than submitted again.
inline constexpr const char* kInterrupted =
    "提交时中断,可能已经扣费:上次把这条链接交给 anytocopy 时程序退出了,不知道它收没收到。"
    "重试会再提交一次,可能再扣一次费";

// The state as read, with how the reading went: `value` is the file's object
// (or {"urls": {}} when missing, empty, or without "urls") with the journal
// replayed on it; when the file could not be read or parsed, `state` says so
// and `value` is empty.
struct LoadedState {
  statefile::State state = statefile::State::Missing;
  std::string error;
  json value;
  // Links the journal marks as being submitted, with no later word on them.
  std::vector<std::string> submitting;
  // The journal held lines (work not yet folded into the state file).
  bool journaled = false;
  // The state or its journal was read but cannot be used: the file and what
  // is wrong with it (a state without "urls", a "urls" that is not an
  // object, a journal line that is not a record, a journal that cannot be read).
  std::string damaged_file;
  std::string damage;
  // Whether a writer may start from `value`: the file was missing or read
  // whole, its "urls" is an object and the journal was read whole.
  bool usable() const;
};
LoadedState load_state_checked();
// Why a run or an ignore refuses to start from this state: the file and
// what is wrong with it, then `tail`. A damaged file is copied aside (once
// per content). Absent when usable.
std::optional<std::string> refusal(const LoadedState& loaded, std::string_view tail);

// Inserts or replaces the link's whole entry (a new link goes last).
void set_state(json& state, const std::string& url, json entry);
// True when the link has an entry whose "status" is a string.
bool is_known(const json& state, const std::string& url);

// The state in the hands of the holder of the run lock. Every change is
// made in memory and appended to the journal (synced) before it answers;
// fold() writes the state file and removes the journal.
class Writer {
 public:
  // From a usable state.
  explicit Writer(LoadedState loaded);
  const json& state() const { return state_; }
  // The journal holds work the state file does not have yet.
  bool unfolded() const { return unfolded_; }
  // Replaces the link's whole entry. An error when the journal line could
  // not be written (the change is kept in memory and folded in at the end).
  Status set(const std::string& url, json entry);
  // Notes, before a paid submission, that the link is being submitted; the
  // caller must not submit when this fails. unmark() withdraws the note when
  // the request never left (the entry stays as it was).
  Status mark_submitting(const std::string& url);
  Status unmark(const std::string& url);
  // Links a run that ended left marked as being submitted become failed
  // with kInterrupted, so they are neither submitted again nor lost.
  // Answers those links.
  std::vector<std::string> settle_interrupted();
  // Writes the state file from memory (when anything changed, or `always`);
  // when that worked, the journal goes. The error is the state write's (the
  // journal then still holds the changes).
  Status fold(bool always = false);

 private:
  Status append(const json& record);
  json state_;
  std::vector<std::string> submitting_;
  bool unfolded_ = false;
  bool changed_ = false;  // entries set since the state file was read (or the journal had lines)
};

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

// The links file's text; error "读不到收件箱文件 {path}:{why}", also for
// text that is not UTF-8.
Result<std::string> read_links(const std::string& path);

// Pending new links and failed links, newest failure first. Never fails.
InboxStatus status();
// Marks the given failed links "ignored", under the run lock.
Status ignore_failed(const std::vector<std::string>& urls);

}  // namespace video_run
