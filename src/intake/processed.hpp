#pragma once
// The vault writer's record of what it did with each screenshot
// (processed.json), read here and never written: the set of handled
// identifiers, and the map the pages show with the note file and a link
// that opens it in Obsidian.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  std::optional<std::string_view> drawer_rel(std::string_view id) const;

 private:
  std::map<std::string, std::optional<std::string>, std::less<>> by_id_;
};

// The view of one raw entry; values of the wrong type count as absent.
ProcessedEntry processed_entry_of(const json& raw, const DrawerLookup& drawers);

// ---- processed.json as the read commands take it -------------------------
// One table of the file per change (statefile::Table): per record, in the
// file's order, the values at its five keys and at the two of its note
// reference that the map's links are made from, shared by every reader.
//
// The one rule for what the table stands for: its values are always those
// of the file as the strict reader reads it into a tree (a repeated
// identifier or key: the later value, at the first place), and a file that
// cannot be read or parsed gives the table's state with the strict reader's
// error. Only one question needs more than those values: whether the strict
// typed read (a map of ProcessedEntry records) takes the file, which refuses
// a record naming one of its keys twice. The table tells that too when the
// fast reader made it; when the strict reader had to (knows_repeats()
// false), or the typed read could go either way (a record in array form, a
// repeated identifier), the typed read itself is run on the file: the one
// fallback.
struct ProcessedColumns {
  enum : size_t { action, ts, category, vault_file, obsidian_uri, note_vault_file, note_vault_dir, count };
};
const std::vector<statefile::Column>& processed_columns();
std::shared_ptr<const statefile::Table> processed_table();

// The entries of the table one by one, as the processed map holds them, for
// a reader that goes through many of them once (the library's rows): no map
// of them all is made.
class ProcessedEntries {
 public:
  // The table, with the clusters' drawer notes and the vault's folder (for
  // the links of records without one of their own) as they are now. Errors:
  // the processed map's.
  static Result<ProcessedEntries> now();
  const std::shared_ptr<const statefile::Table>& table() const { return table_; }
  // What the entries are made from besides the table, as one text: while it
  // and the table stay the same, so do the entries.
  const std::string& inputs() const { return inputs_; }
  ProcessedEntry at(size_t row) const;
  // What at(row) gives as vault_file, and its obsidian_uri written into
  // `link` (a text the caller keeps from record to record): for a reader
  // writing the notes of many records, without an entry made for each.
  std::optional<std::string_view> note(size_t row, std::string& link) const;
  // The same entries with the links' starts worked out anew, for a reader
  // on another thread (what note() works out is not shared between threads).
  ProcessedEntries on_own() const;
  class Links;  // the links' starts, worked out once per vault folder

 private:
  std::shared_ptr<const statefile::Table> table_;
  std::string inputs_;
  std::shared_ptr<const DrawerLookup> drawers_;
  std::shared_ptr<Links> links_;
};

// The processed map, made from the table and kept while the table and the
// entries' other inputs stay the same. Missing file: empty map. Errors:
// "read processed.json: {}", "parse processed.json: {}".
Result<std::shared_ptr<const ProcessedMap>> get_processed_map();

// The processed map as JSON text (its order, each entry's keys as
// to_json() writes them), written straight from the table and kept while
// the map would be: no map of every record is kept beside it. Errors: the
// processed map's.
Result<std::shared_ptr<const std::string>> processed_map_text();

// The records' dates as the strict typed read gives them: none when that
// read fails (a missing or damaged file, a record without action or ts, ...).
class ProcessedDates {
 public:
  std::optional<std::string> find(const std::string& id) const;

 private:
  friend std::shared_ptr<const ProcessedDates> processed_dates();
  std::shared_ptr<const statefile::Table> table_;  // null: the dates are in typed_
  std::map<std::string, std::string> typed_;
};
std::shared_ptr<const ProcessedDates> processed_dates();

}  // namespace intake
