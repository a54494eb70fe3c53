#pragma once
// The video inbox's read side and its small helpers: where the links file
// is and how to ask iCloud for its newest copy, the seed cards as records,
// their status line, their transcript section and the run's progress.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace video_inbox {

// ---- links file ----------------------------------------------------------
// The setting `video_links_file`, exactly as stored.
std::string links_txt_path();
// `brctl download PATH`, waited for; every outcome ignored.
void brctl_download(const std::string& path);
// Asks iCloud (`brctl download`) for the newest copy and waits up to ten
// short pauses for the file time to change. Never fails.
void freshen_icloud(const std::string& path);
// `brctl download`, then the file's modification time in whole seconds.
// In a run with pages, it also has the file watched (the path as the
// setting now gives it): a change sends the pages kLinksChangedEvent within
// seconds, so the card reads the time again before its next minute is up.
Result<uint64_t> links_mtime();
inline constexpr const char* kLinksChangedEvent = "video:links-changed";
// The watch links_mtime keeps; a call with another path moves it there.
void watch_links_file(const std::string& path);
// Tests shorten the pause between file-time readings (500 ms in use).
void set_freshen_pause_for_tests(std::chrono::milliseconds pause);

// ---- files -------------------------------------------------------------------
// HOME as the outside scripts' places are built from it: empty text when it
// is unset or not valid UTF-8.
std::string env_home();
// The path names something `stat` can examine (links followed).
bool examinable(const std::string& path);
// Cards and transcripts are read whole, but never more than this.
inline constexpr size_t kMaxTextFile = 8u << 20;
// Whether the path, links resolved, lies in the vault's "Videos" or "inbox"
// folder, where the run writes cards: the only files the card commands touch.
bool is_card_path(const std::string& path);

// ---- seed cards ------------------------------------------------------------
struct SeedProject {
  std::string name;
  int64_t relevance = 0;
  std::string prompt;
  json to_json() const;
};

struct VideoSeed {
  std::string file_path;
  std::string title;
  std::string status;
  std::string created;
  std::string category;
  std::string caption;
  std::string why;
  std::string author;
  std::string source_url;
  std::string transcript_file;
  std::vector<SeedProject> projects;
  std::string saved_at;
  std::string sort_key;  // ordering only; never serialised
  json to_json() const;
};

// The cards of the vault's "Videos" and "inbox" folders: ready first, then
// newest first, then by title.
Result<std::vector<VideoSeed>> list_seeds();
// The front matter of a card's text read as a seed (no file name, title or
// sort key yet); absent when the text is not a video seed.
std::optional<VideoSeed> parse_seed(std::string_view text);
// The seed of one card file, or absent when it is not a video seed.
std::optional<VideoSeed> read_seed(const std::string& path);
// Rewrites the first front-matter "status:" line of a card in the vault's
// "Videos" or "inbox" folder (others are refused and left alone).
Status set_status(const std::string& path, const std::string& status);
// The value of one front-matter line: a JSON string literal decoded, else
// the text without surrounding quotes.
std::string unquote(std::string_view raw);
// RFC 3986 percent-encoding (a space becomes %20).
std::string pct_encode(std::string_view s);
// The text after the card's "## 转译全文" heading, trimmed; only cards in the
// vault's "Videos" or "inbox" folder are read.
Result<std::string> transcript(const std::string& path);
// The run's progress record, absent when missing, unparsable or stale
// (a stale file, 601 s or older, is deleted).
std::optional<json> read_progress_file(const std::string& path);
std::string progress_file_path();

}  // namespace video_inbox
