#pragma once
// The vault writer's record of what it did with each screenshot
// (processed.json), read here and never written: the set of handled
// identifiers, and the map the pages show with the note file and a link
// that opens it in Obsidian.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"
#include "lib/statefile_table.hpp"
#include "taxonomy/taxonomy.hpp"

namespace intake {

struct ProcessedEntry {
  std::string action;
  std::optional<std::string> category;
  std::string ts;
  std::optional<std::string> vault_file;
  std::optional<std::string> obsidian_uri;

  // The strict form, for readers that take the file as a map of these:
  // action and ts required, the rest may be missing or null.
  static ProcessedEntry read_record(rec::In& in);
  json to_json() const;  // all five keys, null for an absent value
  bool operator==(const ProcessedEntry&) const = default;
};

using ProcessedMap = std::map<std::string, ProcessedEntry>;

// "obsidian://open?vault={}&file={}", both parts percent-encoded.
std::string obsidian_link(const std::string& vault_name, const std::string& file);
// The link into the configured vault ("Vault" when it has no name).
std::string build_obsidian_uri(const std::string& vault_file);

// The drawer notes of the clusters as the taxonomy stands now, read once so
// that a whole listing or map costs one read of taxonomy.json.
class DrawerLookup {
 public:
  DrawerLookup();
  explicit DrawerLookup(std::vector<taxonomy::RuntimeCluster> clusters);
  // The cluster's drawer note relative to the vault (legacy ids resolved);
  // absent for noise, clusters without one and unknown ids.
  std::optional<std::string> drawer_rel(const std::string& id) const;

 private:
  std::map<std::string, std::optional<std::string>> by_id_;
};

// The view of one raw entry; values of the wrong type count as absent.
ProcessedEntry processed_entry_of(const json& raw, const DrawerLookup& drawers);

// Missing file: empty map. Errors: "read processed.json: {}",
// "parse processed.json: {}".
Result<ProcessedMap> get_processed_map();
// The same map, kept while everything it is made from stays the same:
// processed.json, the clusters' drawer notes and the vault's folder (for
// the links of records without one of their own). Errors are never kept.
Result<std::shared_ptr<const ProcessedMap>> get_processed_map_kept();

// processed.json as the read commands take it: per record, in the file's
// order, the values at its five keys and at the two of its note reference
// that the map's links are made from. One table per change of the file,
// shared by every reader; a missing, unreadable or malformed file gives no
// rows.
struct ProcessedColumns {
  enum : size_t { action, ts, category, vault_file, obsidian_uri, note_vault_file, note_vault_dir };
};
const std::vector<statefile::Column>& processed_columns();
std::shared_ptr<const statefile::Table> processed_table();
// Whether every record of the table is one the strict typed read takes as
// it stands: an object with texts at action and ts and a text, null or
// nothing at the other three, each key once.
bool plain_records(const statefile::Table& t);

// The file read strictly as a map of entries; any problem (a missing file
// included) gives an empty map.
ProcessedMap read_processed_strict();

// The top-level keys; empty when the file is missing, unreadable or not an object.
std::unordered_set<std::string> load_processed_uuids();

}  // namespace intake
