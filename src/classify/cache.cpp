/*
 * Reads and rewrites the classification cache file and holds the rules for merging its entries.
 * Readers get a column table, the whole object or selected entries, and see an empty result when
 * the file can't be used. Both whole-file writers take the file's lock, read the current state,
 * pass it to statefile::before_replace and then go through write_cache; update_classify_entry is
 * built on update_classify_cache. The entry functions at the end work only on JSON in memory and
 * neither lock nor save.
 */
#include "classify/cache.hpp"

#include <unordered_map>

#include "lib/statefile.hpp"
#include "config/paths.hpp"
#include "lib/fsx.hpp"
#include "lib/record.hpp"

namespace classify {

// The cache holds the user's own notes: private to the user.
static constexpr unsigned kCacheMode = 0600;
static const char* kTag = "classify";

std::string cache_path() { return config::classify_cache_path(); }

namespace {
using Col = CacheColumns;
// Each key is paired with its place in CacheColumns. A new column goes into the enum and into this
// list at the same position, or the static_assert below stops the build.
constexpr statefile::PlacedColumn kCacheColumns[] = {
    {Col::caption, {"caption"}},       {Col::category, {"category"}},   {Col::added_at, {"added_at"}},
    {Col::is_sensitive, {"is_sensitive"}}, {Col::listened, {"listened"}}, {Col::music_title, {"music_title"}},
    {Col::music_artist, {"music_artist"}}, {Col::user_note, {"user_note"}},
};
static_assert(statefile::columns_in_order(kCacheColumns, Col::count), "one column per place of CacheColumns, in order");
}  // namespace

const std::vector<statefile::Column>& cache_columns() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::vector<statefile::Column> columns = statefile::column_list(kCacheColumns);
  return columns;
}

std::shared_ptr<const statefile::Table> cache_table() {
  return statefile::read_table_kept(cache_path(), cache_columns());
}

json load_classify_cache() {
  auto f = statefile::read_object(cache_path());
  if (f.state != statefile::State::Ok) return json::object();
  return std::move(f.value);
}

json load_classify_entries(const std::set<std::string>& uuids) {
  auto f = statefile::read_entries(cache_path(), uuids);
  if (f.state != statefile::State::Ok) return json::object();
  return std::move(f.value);
}

// Takes no lock itself: both callers already hold the one for `path`, from before their read until
// this write is done.
static Status write_cache(const std::string& path, const json& cache) {
  auto dir = fsx::create_dirs(config::data_dir(), 0700);
  if (!dir) return Err("create " + config::data_dir() + ": " + dir.error());
  auto w = fsx::write_atomic(path, jsonx::compact(cache), kCacheMode);
  if (!w) return Err(statefile::describe(w.error()));
  return {};
}

Status save_classify_cache(const json& cache) {
  const std::string path = cache_path();
  auto lock = fsx::lock_path(path);
  // The old content is not merged; the read only supplies the state and error that decide whether
  // the file may be replaced.
  auto f = statefile::read_object(path);
  auto guard = statefile::before_replace(f.state, path, f.error, kTag);
  if (!guard) return guard;
  return write_cache(path, cache.is_object() ? cache : json::object());
}

Result<bool> update_classify_cache(const std::function<bool(json& cache)>& change) {
  const std::string path = cache_path();
  auto lock = fsx::lock_path(path);
  auto f = statefile::read_object(path);
  json cache = f.state == statefile::State::Ok ? std::move(f.value) : json::object();
  // `change` runs with the lock held, and on an empty object when the file gave none. Answering
  // false returns before the guard, so a call that changes nothing leaves even a malformed file
  // untouched.
  if (!change(cache)) return false;
  auto guard = statefile::before_replace(f.state, path, f.error, kTag);
  if (!guard) return Err(guard.error());
  auto w = write_cache(path, cache);
  if (!w) return Err(w.error());
  return true;
}

Result<bool> update_classify_entry(const std::string& uuid, const std::function<json()>& fresh,
                                   const std::function<bool(json& entry)>& change) {
  // The callback can only answer a bool, so a refusal is carried out through this variable.
  Status refused;
  auto r = update_classify_cache([&](json& cache) {
    bool made = false;
    auto it = cache.find(uuid);
    if (it == cache.end()) {
      if (!fresh) return false;
      cache[uuid] = fresh();
      // Looked up again because the earlier iterator was end() and does not point at the inserted
      // entry.
      it = cache.find(uuid);
      made = true;
    }
    if (!it->is_object()) {
      // Still under the file's lock: the copy holds what was refused.
      refused = statefile::refuse_wrong_type(cache_path(), "截图 " + rec::debug_quote(uuid) + " 的条目", kTag);
      return false;
    }
    // `change` stands first so that it also runs on a new entry; `made` then forces the write even
    // when it reports no change.
    return change(*it) || made;
  });
  // Checked before `r`, which after a refusal holds a plain false and would read as "nothing to
  // change".
  if (!refused) return Err(refused.error());
  return r;
}

json classified_entry(const json& record, const json* previous, std::optional<uint64_t> fail_count) {
  json entry = record.is_object() ? record : json::object();
  if (fail_count) entry["fail_count"] = *fail_count;
  if (previous && previous->is_object()) {
    // Keys already set from the record win. With a previous {"category": "a", "user_note": "n"}
    // and a new category "b", the result has "b" and keeps the note.
    for (const auto& [k, v] : previous->items())
      if (!is_classifier_key(k) && !entry.contains(k)) entry[k] = v;
  }
  return entry;
}

// A stored 2 gives 3; a missing entry, a missing count, a string or -1 gives 1.
uint64_t next_fail_count(const json* previous) {
  if (previous && previous->is_object()) {
    auto it = previous->find("fail_count");
    if (it != previous->end() && it->is_number_unsigned()) return it->get<uint64_t>() + 1;
    // Non-negative values can also arrive as signed integers.
    if (it != previous->end() && it->is_number_integer() && it->get<int64_t>() >= 0)
      return static_cast<uint64_t>(it->get<int64_t>()) + 1;
  }
  return 1;
}

std::optional<uint64_t> record_result(json& cache, const ClassifyItemOut& result) {
  const json* previous = nullptr;
  auto it = cache.find(result.uuid);
  if (it != cache.end()) previous = &*it;
  std::optional<uint64_t> attempt;
  if (result.failed()) attempt = next_fail_count(previous);
  // `previous` points into `cache`, so the merged entry is finished before the assignment below
  // overwrites what it points to.
  json entry = classified_entry(result.to_json(), previous, attempt);
  cache[result.uuid] = std::move(entry);
  return attempt;
}

bool strip_classification(json& entry) {
  if (!entry.is_object()) {
    // A value that is not an object has no keys to keep; it becomes {} and counts as empty.
    entry = json::object();
    return true;
  }
  json kept = json::object();
  // Values are moved out of the old entry, which is replaced as a whole right after the loop.
  for (auto& [k, v] : entry.items())
    if (!is_classifier_key(k)) kept[k] = std::move(v);
  entry = std::move(kept);
  return entry.empty();
}

// Removing b, then d from a, b, c, d: d moves into b's place, giving a, d, c; then c moves into
// d's, giving a, c. The order of `keys` therefore affects the final order.
size_t swap_remove(json& object, const std::vector<std::string>& keys) {
  if (!object.is_object() || keys.empty()) return 0;
  // Work on the order of positions, then rebuild once.
  std::vector<std::string> order;
  order.reserve(object.size());
  std::unordered_map<std::string, size_t> pos;
  for (const auto& [k, v] : object.items()) {
    pos[k] = order.size();
    order.push_back(k);
  }
  size_t removed = 0;
  for (const auto& key : keys) {
    auto it = pos.find(key);
    if (it == pos.end()) continue;
    size_t i = it->second;
    // Erasing the position makes a key listed twice count once.
    pos.erase(it);
    if (i + 1 != order.size()) {
      order[i] = std::move(order.back());
      // The moved key's new position is recorded, since a later entry of `keys` may name it.
      pos[order[i]] = i;
    }
    order.pop_back();
    ++removed;
  }
  if (removed == 0) return 0;
  json out = json::object();
  // Values leave `object` only here, after the early return, so a call that removes nothing leaves
  // it intact.
  for (const auto& k : order) out[k] = std::move(object[k]);
  object = std::move(out);
  return removed;
}

}  // namespace classify
