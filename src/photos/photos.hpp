#pragma once
// What the app asks of the photo library: authorisation, the recent
// screenshots with their originals exported into the cache folder, and how
// many screenshots a period holds. The bridge library is the first road, the
// helper executable the second.
//
// Listing is built for libraries kept in the cloud: a first pass exports
// only what is local, within 60 seconds; when originals were missing, one
// background fill lists again with downloads allowed and then emits
// "photos:warmed" so the pages reload and find the files in the cache.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"
#include "photos/cache_dir.hpp"
#include "photos/helper.hpp"

namespace cmd {
class Table;
}

namespace photos {

// An authorisation answer.
struct AuthOut {
  std::string status;
  static AuthOut read_record(rec::In& in);
  json to_json() const;
};

// True while a background fill runs; at most one runs at a time.
extern std::atomic<bool> WARMING;

// A status word of the bridge, "unavailable", or "error: " and the cause. Never fails.
std::string auth_status();
std::string auth_status_native();
// Asks the user; blocks until answered (library) or up to the helper's time-out.
std::string request_auth();
std::string parse_auth(const HelperOutput& out, const std::string& name);

// List items, newest first (never a truncation record), or an error text.
Result<std::vector<json>> list_recent(uint32_t days);
Result<std::vector<json>> list_native_inner(uint32_t days, bool allow_network, double budget_seconds);
// The first pass and, when originals are missing, the start of the fill.
Result<std::vector<json>> list_local_then_warm(uint32_t days);
Result<uint64_t> count_screenshots(uint32_t days);

// The "photos:warmed" event, when there is an app to send it to.
void emit_photos_warmed();

void register_commands(cmd::Table& t);

}  // namespace photos
