#pragma once
// Today's todos: the rows the home screen's todo card shows, derived from
// classified screenshots, and the user's own manual todos kept in
// manual_todos.json in the data directory.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"
#include "lib/statefile_table.hpp"
#include "research/index.hpp"

namespace todos {

// One row of any todo list. Both JSON forms write all eleven keys in this
// order, null for an absent value.
struct TodoItem {
  std::string uuid;
  std::string caption;
  std::optional<std::string> thumb_path;
  std::optional<std::string> extra;
  std::optional<std::string> added_at;
  std::optional<std::string> user_note;
  std::optional<std::string> research_slug;
  std::optional<std::string> research_title;
  std::optional<std::string> research_file_path;
  std::optional<std::string> research_done_at;
  std::optional<bool> done;

  static TodoItem read_record(rec::In& in);
  json to_json() const;
  bool is_done() const { return done.value_or(false); }
  bool operator==(const TodoItem&) const = default;
};

// The answer of get_today_todos.
struct TodayTodos {
  std::vector<TodoItem> research, done_research, music, media, events, review, manual;
  json to_json() const;
};

// ---- The manual todos file ----------------------------------------------

// The file form: pretty, two-space indent, no trailing newline ("[]" when empty).
std::string file_text(const std::vector<TodoItem>& list);

// The stored list; a missing, unreadable or malformed file (one bad record
// spoils it all) gives the empty list.
std::vector<TodoItem> load_manual_todos();
// The same for a reader that shows the list: a file that is there but
// cannot be read as the list is an error naming it.
Result<std::vector<TodoItem>> read_manual_todos();

// Locked read-modify-write of the file: `change` gets the stored list and
// the whole list is written back through a temporary file and a rename
// (0600). A file that exists but cannot be read or parsed is left as it is
// and the change refused with a text naming it.
Status update_manual_todos(const std::function<void(std::vector<TodoItem>&)>& change);

// Removes every todo with exactly this identifier; the rest keep their order.
void remove_by_id(std::vector<TodoItem>& list, const std::string& uuid);

// "manual-" and the creation time in nanoseconds, lower-case hexadecimal.
std::string manual_id(unsigned __int128 nanos);

// The commands' bodies.
Result<TodoItem> add_manual_todo(const std::string& text);
Status toggle_manual_todo(const std::string& uuid);
Status delete_manual_todo(const std::string& uuid);

// ---- Today's lists ---------------------------------------------------------

// What the research documents of the vault say about each screenshot.
using ResearchIndex = research::ResearchIndex;

// The list orders; every sort is stable.
void sort_research(std::vector<TodoItem>& list);
void sort_done_research(std::vector<TodoItem>& list);
void sort_by_uuid(std::vector<TodoItem>& list);
void sort_manual(std::vector<TodoItem>& list);

// Gives every cache entry without a text added_at its filing date (the
// processed record's ts) or `today`; answers whether anything changed.
bool stamp_added_at(json& cache, const statefile::Table& processed, const std::string& today);

// The six derived lists from a stamped cache, sorted and cut to 30, with
// `manual` as given (sorted, never cut).
TodayTodos build_today_todos(const statefile::Table& cache, const statefile::Table& processed,
                             const ResearchIndex& research, const std::string& review_cutoff,
                             std::vector<TodoItem> manual);
// The same from the two files' trees.
TodayTodos build_today_todos(const json& cache, const json& processed, const ResearchIndex& research,
                             const std::string& review_cutoff, std::vector<TodoItem> manual);

// The command: stamps the cache on disk, then builds every list; a tool shot
// that a research document of the vault lists counts as researched. A
// damaged manual todos file is the answer's error.
Result<TodayTodos> get_today_todos();

// ---- Counting ---------------------------------------------------------------

// The entry with the largest count (among equals the last one met), or
// nothing for an empty table.
std::optional<std::pair<std::string, uint64_t>> most_frequent(const std::map<std::string, uint64_t>& counts);

}  // namespace todos
