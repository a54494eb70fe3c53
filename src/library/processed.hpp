#pragma once
// Read-only views over what the vault writer recorded in processed.json and
// over the folders that hold screenshot images.
#include <map>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"

namespace library {

struct ProcessedEntry {
  std::string action;
  std::optional<std::string> category;
  std::string ts;
  std::optional<std::string> vault_file;
  std::optional<std::string> obsidian_uri;

  // Strict form: `action` and `ts` required, the other three optional.
  static ProcessedEntry read_record(rec::In& in);
  json to_json() const;
};

using ProcessedMap = std::map<std::string, ProcessedEntry>;

// The image file of a screenshot: the first existing of the vault's
// attachments, the pipeline's inbox and processed folders, the import store
// and the Photos export cache, each with its extensions in a fixed order.
std::optional<std::string> find_thumb(const std::string& uuid);

// processed.json read leniently into entries with their note file and
// Obsidian link; a missing file is an empty map. Errors:
// "read processed.json: {}", "parse processed.json: {}".
Result<ProcessedMap> get_processed_map();

// processed.json read strictly as a map of entries; any problem (missing
// file included) gives an empty map.
ProcessedMap read_processed_strict();

}  // namespace library
