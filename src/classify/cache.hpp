#pragma once
// The classification cache, classifications.json: one JSON object mapping a
// screenshot identifier to its entry (the classifier's record plus the keys
// other features add). Every module reads and writes it through here.
//
// Writers: use update_classify_cache. It loads the file under the file's
// process-wide lock, lets the caller change the map and writes it back
// through a temporary file and a rename, so concurrent writers (the
// classification workers, the cache commands, the vault writer, the harvest
// commands) never lose each other's changes. A caller that keeps its own
// copy and saves it whole would.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "classify/records.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/statefile_table.hpp"

namespace classify {

std::string cache_path();

// The keys of an entry the read commands take, as columns of the cache's
// table (each named with its key in cache.cpp's one list).
struct CacheColumns {
  enum : size_t { caption, category, added_at, is_sensitive, listened, music_title, music_artist, user_note, count };
};
const std::vector<statefile::Column>& cache_columns();
// The cache as the read commands take it: per entry, in the file's order,
// the values at those keys. One table per change of the file, shared by
// every reader; a missing, unreadable or malformed file gives no rows.
std::shared_ptr<const statefile::Table> cache_table();

// The whole cache; a missing, unreadable or malformed file reads as {}.
json load_classify_cache();
// Only the entries of `uuids` (the others are skipped over unread, which
// costs a fraction of loading them), read the same way.
json load_classify_entries(const std::set<std::string>& uuids);

// Replaces the whole file with `cache` (compact, UTF-8 as is). For
// wholesale replacement only (a new vault starts from {}); changes to
// entries go through update_classify_cache.
Status save_classify_cache(const json& cache);

// Locked read-modify-write. `change` gets the current cache (an object) and
// answers whether it changed anything; only then is the file rewritten.
// Answers that flag. An existing file that cannot be parsed is copied aside
// ("{path}.bad-<time>") before it is replaced; one that cannot be read at
// all is left alone and the update fails with a text naming it.
Result<bool> update_classify_cache(const std::function<bool(json& cache)>& change);

// The same for one entry: `change` gets the entry of `uuid` (made by
// `fresh` when missing; without `fresh` a missing entry changes nothing).
// An entry that is there but is not an object cannot take the change: the
// file is copied aside and the update fails with a text naming it.
Result<bool> update_classify_entry(const std::string& uuid, const std::function<json()>& fresh,
                                   const std::function<bool(json& entry)>& change);

// ---- Entry rules -------------------------------------------------------

// A new entry for a classification `record` (ten keys), followed by
// fail_count when given, followed by every key of `previous` that is not the
// classifier's own (the user's note and its date, listened, book_status,
// added_at, ...) in its old order.
json classified_entry(const json& record, const json* previous, std::optional<uint64_t> fail_count);

// The attempt number of a new failure: the previous entry's fail_count + 1
// when it is a non-negative integer, else 1.
uint64_t next_fail_count(const json* previous);

// Records one classifier result in `cache` under its uuid: a failed result
// (error, or no category) carries the attempt number. Answers that number
// for a failure, nothing for a success.
std::optional<uint64_t> record_result(json& cache, const ClassifyItemOut& result);

// Takes the classifier's keys out of an entry and keeps the rest in order.
// Answers true when nothing is left.
bool strip_classification(json& entry);

// Removes keys from an object the way every writer of the system does: the
// object's last key moves into the removed key's place. Missing keys are
// ignored. Answers how many were removed.
size_t swap_remove(json& object, const std::vector<std::string>& keys);

}  // namespace classify
