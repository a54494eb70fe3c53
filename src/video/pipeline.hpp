#pragma once
// The links file and the video seed card: which links in the file are still
// to be processed, what a share line tells about its video, how a title
// becomes a file name, and the complete text of a seed card. Pure
// functions: nothing here touches the disk, the settings or the log.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace video_pipeline {

struct ProjectHit {
  std::string name;
  int64_t relevance = 0;
  std::string prompt;
};

// What the classifier says about one video.
struct VideoMeta {
  std::string category;
  std::string caption;
  std::string why;
  std::vector<ProjectHit> projects;
};

// The inbox and done parts of the links file, lines untrimmed.
struct InboxParts {
  std::vector<std::string> inbox;
  std::vector<std::string> done;
};

struct LinkCandidate {
  std::string url;
  std::string line;  // the whole source line, trimmed
};

// The content of a links file the system creates: template, inbox heading,
// processed heading, final line feed.
std::string links_file_header();

InboxParts parse_inbox(std::string_view text);
std::vector<std::string> extract_urls(std::string_view text);
// New links in file order, each once; `is_settled` is asked once per
// distinct link, at its first occurrence.
std::vector<LinkCandidate> collect_candidates(const std::vector<std::string>& inbox,
                                              const std::vector<std::string>& done,
                                              const std::function<bool(const std::string&)>& is_settled);
std::optional<std::string> extract_author(std::string_view line);
std::optional<std::string> extract_saved_at(std::string_view line);
// Never empty ("untitled" stands in).
std::string slugify(std::string_view text, size_t max_chars);
std::optional<std::string> find_duplicate(const std::string& slug, const std::vector<std::string>& names);
// The names of card folders indexed by the slug each card stands for, so
// that a run of many links asks about each title in constant time: find()
// answers what find_duplicate answers over the names in the order added.
class CardIndex {
 public:
  void add(const std::string& name);
  std::optional<std::string> find(const std::string& slug) const;

 private:
  std::unordered_map<std::string, std::string> by_slug_;
};
std::string card_filename(const std::string& date, const std::string& title,
                          const std::function<bool(const std::string&)>& exists);
std::string build_frontmatter(const std::string& created, const VideoMeta& meta, const std::string& source_url,
                              const std::string& transcript_file, const std::string& author,
                              const std::string& saved_at);
std::string render_seed_card(const std::string& created, const std::string& title, const std::string& source_url,
                             const std::string& transcript_file, const std::string& transcript,
                             const VideoMeta& meta, const std::string& author, const std::string& saved_at);

}  // namespace video_pipeline
