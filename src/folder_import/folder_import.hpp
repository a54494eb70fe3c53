#pragma once
// Watched-folder import: new images found in the user's screenshot folders
// are copied into the import store under a name made from their content, and
// an index (digest key -> entry) remembers what was imported, so folder
// screenshots get identifiers of the same shape as Photos ones.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/record.hpp"

namespace cmd {
class Table;
}

namespace folder_import {

struct ImportEntry {
  std::string uuid;
  std::string source;
  std::string filename;
  uint64_t epoch = 0;
  std::string date;
  std::string path;

  static ImportEntry read_record(rec::In& in);
  json to_json() const;
  bool operator==(const ImportEntry&) const = default;
};

// Digest key (64 upper-case hex digits of the SHA-256) -> entry.
using Index = std::map<std::string, ImportEntry>;

struct ScanSummary {
  uint64_t scanned = 0;
  uint64_t imported = 0;
  uint64_t skipped_dup = 0;
  uint64_t skipped_unstable = 0;
  uint64_t skipped_old = 0;
  uint64_t skipped_tiny = 0;
  std::vector<std::string> unreadable;
  // Why the index could not take this run's images (they are copied but
  // not listed until a later run indexes them); "index_error" in the JSON
  // only when set.
  std::optional<std::string> index_error;

  json to_json() const;
};

// The index file; empty when it is missing or any part of it cannot be read.
Index load_index();

// Imports from exactly these folders, in this order.
ScanSummary scan_folders_in(const std::vector<std::string>& folders);

// Imports from the enabled folder sources of the settings, then deletes the
// store copies of screenshots already filed in the vault's attachments.
ScanSummary scan_watch_folders();

// Index entries modified within the last `days` days, newest first.
std::vector<ImportEntry> imports_within_days(uint64_t days);

// Appends the candidate images below `dir` (at most three levels down from a
// watched folder walked at depth 0) in the order the file system lists them.
void walk(const std::string& dir, unsigned depth, std::vector<std::string>& out);

// "0123ABCD..." (64 upper-case hex digits) of the bytes' SHA-256.
std::string digest_key(std::string_view bytes);
// The first 32 digits of a digest key grouped 8-4-4-4-12.
std::string import_id(const std::string& key);

void register_commands(cmd::Table& t);

}  // namespace folder_import
