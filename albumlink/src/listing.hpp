#pragma once
// The portable half of the bridge: answers, the screenshot query, exports
// into the cache folder and its pruning. Everything here works on a
// PhotoSource and never keeps state between calls; the export folder is the
// only memory.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "photo_source.hpp"

namespace albumlink {

using nlohmann::json;

struct ListOptions {
  double export_wait_seconds = 60.0;  // longest wait for one original
  int keep_days = 14;                 // cache entries unused this long are pruned
};

// The options of the running process: the defaults, with the export wait
// taken from ALBUMLINK_EXPORT_WAIT_SECONDS when that holds a positive number
// (tests shorten it).
ListOptions options_from_env();

// "not-determined", "restricted", "denied", "authorized", "limited" or "unknown".
std::string auth_word(int value);
inline bool may_list(int value) { return value == kAuthorized || value == kLimited; }

json auth_answer(int value);
json not_authorized(int value);
json bad_args();

// Compact JSON text; "{}" when the value cannot be encoded (invalid UTF-8).
std::string json_encode(const json& v);

// The identifier up to its first "/".
std::string asset_uuid(const std::string& local_identifier);
// 2024-05-01T09:30:00Z
std::string iso8601(int64_t epoch);
json asset_to_dict(const Asset& a);

// Start of the local calendar day `days` - 1 days before today ("today" honours VESKOS_NOW).
int64_t window_start(int64_t days);
// Image assets with the screenshot bit, created at or after `since` (all
// with a creation date when absent), newest first.
std::vector<Asset> screenshots(std::vector<Asset> all, std::optional<int64_t> since);

// Export of one asset's original: the path in the folder (absent when
// nothing was exported) and the chosen resource's original file name.
struct ExportResult {
  std::optional<std::string> path;
  std::string filename;
};
// What one pass knows of its cache folder: the regular files it held when the
// pass began, and the names the pass has exported or reused since. Spares a
// file test per screenshot; a name missing from `present` is simply exported.
struct CacheIndex {
  std::unordered_set<std::string> present;
  std::unordered_set<std::string> fresh;
  static CacheIndex of(const std::string& dir);
};
ExportResult export_original(PhotoSource& src, const Asset& a, const std::string& dir, bool allow_network,
                             const ListOptions& opt, CacheIndex* index = nullptr);

// True for the names the bridge itself writes into a cache folder:
// "<identifier>.<ext>" and the partial files of an export under way.
bool own_cache_name(const std::string& name);
// Removes own cache files not touched for `keep_days` days; never anything
// else. With a pass's index only the files it found are looked at, and those
// it exported or reused are kept without a look.
void prune_cache(const std::string& dir, int keep_days, const CacheIndex* index = nullptr);

// The whole listing answer as JSON text (list, truncation record or error object).
std::string list_json(PhotoSource& src, int64_t days, const char* export_dir, double budget_seconds,
                      bool allow_network, const ListOptions& opt);

}  // namespace albumlink
