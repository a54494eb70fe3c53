#pragma once
// The long research documents outside assistants write into the vault's
// "wiki/Research" folder, indexed by the screenshot identifiers their front
// matter lists. Read only: nothing here writes.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace research {

struct ResearchEntry {
  std::string slug;
  std::string title;
  std::string file_path;
  std::string done_at;
  bool operator==(const ResearchEntry&) const = default;
};

// "{vault_dir}/wiki/Research".
std::string research_dir();

// What one document's front matter says: its keys and its identifiers, in
// order. Absent when the text has no closing "---" line.
struct DocHeader {
  std::string slug, title, done_at;
  std::vector<std::string> uuids;
  bool operator==(const DocHeader&) const = default;
};
std::optional<DocHeader> read_doc_header(const std::string& text);

// Identifier -> the document listing it (the one visited last wins).
using ResearchIndex = std::map<std::string, ResearchEntry, std::less<>>;

// The index of the research folder. Never fails: an unreadable folder gives
// an empty index. Kept from one call to the next like the state files' reads
// (statefile::Kept): the folder is listed again only when it looks changed,
// and a document is read again only when it does (identity, size and times,
// and those times two seconds old; a more recent one is read on every call).
// The same index is shared while nothing changed.
std::shared_ptr<const ResearchIndex> scan_research_index();

struct ResearchTopic {
  std::string uuid, slug, title, file_path;
  json to_json() const;
};
// One topic per indexed identifier, by file_path descending.
std::vector<ResearchTopic> list_research_topics();

// The text of a file inside the research folder. Errors
// "file_path 不在 wiki/Research/ 下", "read: {}".
Result<std::string> read_research_doc(const std::string& file_path);

struct ResearchContent {
  std::optional<std::string> basics, deep_file_path, deep_title, deep_content;
  json to_json() const;
};
ResearchContent get_research_content(const std::string& uuid);

// {uuid: {"has_basics", "has_deep"}} for each given identifier.
json get_research_status_batch(const std::vector<std::string>& uuids);

}  // namespace research
