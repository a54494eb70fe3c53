#pragma once
// The cluster taxonomy: the compiled built-in clusters, the legacy ids that
// still name them, the user's own clusters, labels and archive state kept in
// taxonomy.json, and every lookup by cluster id. Nothing is cached: each
// lookup reads the file again, so an edit is seen at once everywhere.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/statefile.hpp"
#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"

namespace taxonomy {

struct BuiltinCluster {
  std::string_view id;
  std::string_view label;
  std::string_view emoji;
  std::string_view color;
  std::string_view hint;
  std::string_view drawer_heading;
  std::optional<std::string_view> drawer_file;  // none for noise
};

// The nine rows, in table order.
const std::vector<BuiltinCluster>& builtin_table();
// The seven colour classes of the UI.
const std::vector<std::string_view>& palette();
bool in_palette(std::string_view color);
// "kitra" → "portfolio", "knowledge" → "reference", "watchlist" → "investing";
// any other id is its own.
std::string canonical_id(std::string_view id);

inline constexpr std::string_view kCustomEmoji = "\U0001F5C2";  // 🗂
inline constexpr std::string_view kCustomColor = "bg-pebble";
inline constexpr std::string_view kCustomHeading = "## 画布对话补录";
inline constexpr size_t kMaxCustom = 12;

struct ClusterOverride {
  std::optional<std::string> label;
  std::optional<std::string> emoji;
  std::optional<std::string> color;

  bool empty() const { return !label && !emoji && !color; }
  static ClusterOverride read_record(rec::In& in);
  json to_json() const;  // keys without a value are left out
};

struct CustomCluster {
  std::string id;
  std::string label;
  std::string emoji;
  std::string color;
  std::string hint;
  std::string drawer_file;

  static CustomCluster read_record(rec::In& in);
  json to_json() const;
};

struct TaxonomyOverrides {
  std::map<std::string, ClusterOverride> overrides;
  std::vector<CustomCluster> custom;
  std::vector<std::string> disabled;

  static TaxonomyOverrides read_record(rec::In& in);
  json to_json() const;
  // The file's bytes: pretty, two-space indent, no final newline.
  std::string serialize() const;
  // The first-run defaults: investing, portfolio and book archived.
  static TaxonomyOverrides fresh_defaults();
};

struct RuntimeCluster {
  std::string id;
  std::string label;
  std::string emoji;
  std::string color;
  std::string hint;
  std::string drawer_heading;
  std::optional<std::string> drawer_file;
  bool enabled = true;
  bool builtin = true;
  // A custom drawer path that would leave the vault: the cluster then has no
  // drawer_file, and filing into it fails naming this path.
  std::optional<std::string> refused_drawer;
};

struct ClusterInfo {
  std::string id;
  std::string label;
  std::string emoji;
  std::string color;
  std::string hint;
  std::optional<std::string> drawer_file;
  std::string default_label;
  bool renamed = false;
  bool builtin = false;
  bool enabled = false;
  bool deletable = false;

  json to_json() const;
};

// ---- The file ------------------------------------------------------------

std::string taxonomy_path();

// The stored record; the empty record when the file is missing, unreadable,
// not UTF-8 or breaks any reader rule.
TaxonomyOverrides load_overrides();

// As load_overrides, plus how the file was found (for writers that must not
// replace a damaged file unseen).
struct Loaded {
  TaxonomyOverrides record;
  statefile::State state = statefile::State::Missing;
  std::string error;
};
Loaded load_overrides_checked();

// Writes the record (data directory created, temporary file and rename).
// Errors: the system's text for the directory, "write: {}", "rename: {}".
// Callers editing the file hold fsx::lock_path(taxonomy_path()).
Status save_overrides(const TaxonomyOverrides& o);

// ---- Lookups ---------------------------------------------------------------

const BuiltinCluster* builtin_by_id(std::string_view id);
// Built-ins in table order, then custom clusters in file order; archived
// ones included with enabled false.
std::vector<RuntimeCluster> all_clusters();
std::vector<RuntimeCluster> clusters_of(const TaxonomyOverrides& o);
std::optional<RuntimeCluster> runtime_by_id(std::string_view id);
std::optional<RuntimeCluster> runtime_in(const std::vector<RuntimeCluster>& clusters, std::string_view id);
std::optional<std::string> drawer_rel(std::string_view id);
// (vault_dir joined with the drawer file, the drawer heading).
std::optional<std::pair<std::string, std::string>> drawer_of(std::string_view id);

std::vector<ClusterInfo> cluster_infos(const TaxonomyOverrides& o);

// "「无关」不能删" for noise; "这个分类已经删掉了:{id}" unless id is in `ids`.
Status can_disable(std::string_view id, const std::vector<std::string>& ids);

// "custom-" and the first eight hex digits of a SHA-256 over the name,
// today's UTC date, the process id and the clock's nanoseconds.
std::string new_custom_id(std::string_view name);
// "Custom/{name}.md": the label trimmed, the nine characters / \ : * ? " < > |
// removed.
std::string custom_drawer_file(std::string_view label);

// List removals; the remaining elements keep their order. Answer the number removed.
size_t remove_disabled(TaxonomyOverrides& o, std::string_view id);
size_t remove_custom(TaxonomyOverrides& o, std::string_view id);

// ---- Work on the classification cache ---------------------------------------

// Entries whose category is exactly `id`; every failure counts 0.
uint64_t count_in_classify_cache(std::string_view id);

// Identifiers, in cache order, of the entries whose category is exactly
// `id` and that have no processed record.
std::vector<std::string> release_selection(std::string_view id, const json& cache, const json& processed);

// Puts the unfiled screenshots of an archived cluster back to unclassified:
// their classification fields leave the cache, the user's own keys stay (an
// entry with nothing else is removed). Answers how many were released.
Result<uint64_t> release_unfiled(std::string_view id);

}  // namespace taxonomy
