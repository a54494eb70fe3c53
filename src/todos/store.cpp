// The todo record and the manual todos file.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "lib/statefile.hpp"
#include "clock/clock.hpp"
#include "config/paths.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/utext.hpp"
#include "todos/todos.hpp"

namespace todos {

namespace {

// An absent value is written as null, not left out.
json opt(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// The list is filled only when state is Ok; otherwise error holds the reason, if there is one.
struct Loaded {
  statefile::State state = statefile::State::Missing;
  std::vector<TodoItem> list;
  std::string error;
};

Loaded read_manual(const std::string& path) {
  Loaded out;
  auto t = statefile::read_text(path);
  out.state = t.state;
  out.error = t.error;
  if (t.state != statefile::State::Ok) return out;
  auto list = rec::from_text<std::vector<TodoItem>>(t.text);
  if (!list) {
    out.state = statefile::State::Unparsable;
    out.error = list.error();
    return out;
  }
  out.list = std::move(*list);
  return out;
}

// Nanoseconds since the epoch; a fixed clock (VESKOS_NOW) gives whole seconds.
unsigned __int128 now_nanos() {
  // An empty variable counts as unset. A time before 1970 is raised to 0 before the cast, since a
  // negative number would turn into a huge unsigned one. A clock fixed at 1 second gives
  // 1000000000.
  if (const char* fixed = std::getenv("VESKOS_NOW"); fixed && *fixed)
    return static_cast<unsigned __int128>(std::max<int64_t>(vesk::clock::now_epoch(), 0)) * 1'000'000'000u;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
}

}  // namespace

// These keys must match to_json, since every update rewrites the whole file from it.
TodoItem TodoItem::read_record(rec::In& in) {
  using T = TodoItem;
  return rec::read_struct<T>(
      in, "TodoItem",
      {rec::field_required("uuid", &T::uuid), rec::field_required("caption", &T::caption),
       rec::field_keep("thumb_path", &T::thumb_path), rec::field_keep("extra", &T::extra),
       rec::field_keep("added_at", &T::added_at), rec::field_keep("user_note", &T::user_note),
       rec::field_keep("research_slug", &T::research_slug), rec::field_keep("research_title", &T::research_title),
       rec::field_keep("research_file_path", &T::research_file_path),
       rec::field_keep("research_done_at", &T::research_done_at), rec::field_keep("done", &T::done)});
}

json TodoItem::to_json() const {
  // All eleven keys are always present. The same form goes into the file and into the command
  // replies.
  return json{{"uuid", uuid},
              {"caption", caption},
              {"thumb_path", opt(thumb_path)},
              {"extra", opt(extra)},
              {"added_at", opt(added_at)},
              {"user_note", opt(user_note)},
              {"research_slug", opt(research_slug)},
              {"research_title", opt(research_title)},
              {"research_file_path", opt(research_file_path)},
              {"research_done_at", opt(research_done_at)},
              {"done", done ? json(*done) : json(nullptr)}};
}

static json list_json(const std::vector<TodoItem>& list) {
  // Starts as an array, so an empty list is written as [] and not as null.
  json a = json::array();
  for (const auto& t : list) a.push_back(t.to_json());
  return a;
}

json TodayTodos::to_json() const {
  return json{{"research", list_json(research)}, {"done_research", list_json(done_research)},
              {"music", list_json(music)},       {"media", list_json(media)},
              {"events", list_json(events)},     {"review", list_json(review)},
              {"manual", list_json(manual)}};
}

std::string file_text(const std::vector<TodoItem>& list) { return jsonx::pretty(list_json(list)); }

// A damaged file looks like an empty list here, which is fine for display only. read_manual_todos
// reports the damage instead.
std::vector<TodoItem> load_manual_todos() { return read_manual(config::manual_todos_path()).list; }

Result<std::vector<TodoItem>> read_manual_todos() {
  const std::string path = config::manual_todos_path();
  Loaded f = read_manual(path);
  if (auto why = statefile::damage(f.state, path, f.error)) return Err(*why);
  return std::move(f.list);
}

// The single way the functions here change the file: the lock covers reading, changing and
// writing, so no update is lost between them. The change cannot refuse, and the file is rewritten
// even when the list stayed the same.
Status update_manual_todos(const std::function<void(std::vector<TodoItem>&)>& change) {
  const std::string path = config::manual_todos_path();
  auto lock = fsx::lock_path(path);
  Loaded f = read_manual(path);
  // Todos the user typed never vanish because the file was edited by hand.
  if (auto refused = statefile::refuse_damaged(f.state, path, f.error); !refused) return refused;
  change(f.list);
  (void)fsx::create_dirs(config::data_dir(), 0700);
  // A directory that could not be created is not reported by itself; the write then fails and its
  // error is returned.
  return fsx::write_private(path, file_text(f.list));
}

void remove_by_id(std::vector<TodoItem>& list, const std::string& uuid) {
  std::erase_if(list, [&](const TodoItem& t) { return t.uuid == uuid; });
}

// Lowercase hex without leading zeros, built from the last digit forward: 26 gives "a", then "1a".
// The loop runs at least once, so 0 becomes "manual-0" and not a bare prefix.
std::string manual_id(unsigned __int128 nanos) {
  std::string hex;
  do {
    hex.insert(hex.begin(), "0123456789abcdef"[static_cast<unsigned>(nanos & 0xf)]);
    nanos >>= 4;
  } while (nanos != 0);
  return "manual-" + hex;
}

Result<TodoItem> add_manual_todo(const std::string& text) {
  std::string caption = utext::trim(text);
  if (caption.empty()) return Err("空 todo");
  TodoItem item;
  item.caption = std::move(caption);
  const std::string today = vesk::clock::today_local();
  // If no local date is available, added_at stays absent instead of holding an empty text.
  if (!today.empty()) item.added_at = today;
  item.done = false;
  auto saved = update_manual_todos([&](std::vector<TodoItem>& list) {
    // Two adds within one clock tick (or under a fixed clock) still get
    // identifiers of their own, so toggling one never touches the other.
    unsigned __int128 nanos = now_nanos();
    auto taken = [&](const std::string& id) {
      return std::any_of(list.begin(), list.end(), [&](const TodoItem& t) { return t.uuid == id; });
    };
    while (taken(manual_id(nanos))) ++nanos;
    item.uuid = manual_id(nanos);
    // Stored as a copy, because item is also the answer to the caller.
    list.push_back(item);
  });
  if (!saved) return Err(saved.error());
  return item;
}

// An unknown uuid changes nothing and still succeeds, as it does when deleting.
Status toggle_manual_todo(const std::string& uuid) {
  return update_manual_todos([&](std::vector<TodoItem>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const TodoItem& t) { return t.uuid == uuid; });
    if (it != list.end()) it->done = !it->is_done();
  });
}

Status delete_manual_todo(const std::string& uuid) {
  return update_manual_todos([&](std::vector<TodoItem>& list) { remove_by_id(list, uuid); });
}

// The map is sorted by name and >= lets a later name win a tie: a=2, b=3, c=3 gives c with 3.
// Empty counts give no result.
std::optional<std::pair<std::string, uint64_t>> most_frequent(const std::map<std::string, uint64_t>& counts) {
  std::optional<std::pair<std::string, uint64_t>> best;
  for (const auto& [name, n] : counts)
    if (!best || n >= best->second) best = {name, n};
  return best;
}

}  // namespace todos
