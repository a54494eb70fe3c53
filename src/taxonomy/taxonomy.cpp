/*
 * Merges the compiled cluster table with the user's record from taxonomy.json into one list of
 * runtime clusters, which the id lookups, the drawer paths and the UI listing are all built on.
 * Reading turns the file into a record plus a state that says whether that record can be relied
 * on; saving replaces the file in one step but leaves locking to the caller. The last part works
 * on the classification cache instead: it counts the entries of a cluster and releases those not
 * yet filed, under a lock of its own.
 */
#include "taxonomy/taxonomy.hpp"

#include <unistd.h>

#include <chrono>

#include "classify/cache.hpp"
#include "clock/clock.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"
#include "lib/digest.hpp"
#include "lib/fsx.hpp"
#include "lib/utext.hpp"

namespace taxonomy {

// Emoji are single code points without a variation selector; the two
// "🗨️" headings carry U+FE0F.
const std::vector<BuiltinCluster>& builtin_table() {
  // Built once and kept until the program ends, which is why builtin_by_id may hand out pointers
  // into it. The ids are also what taxonomy.json and the cache entries store, so changing one here
  // would orphan stored data. The row order is the order in which clusters are listed.
  static const std::vector<BuiltinCluster> rows = {
      {"tool", "想试的工具", "\U0001F9EA", "bg-sky", "想试一试 / 想深挖的 app·网页·书",
       "### \U0001F5E8\uFE0F 画布对话补录", "_待研究清单.md"},
      {"media", "想看想听", "\U0001F3AC", "bg-blush", "影视·动漫·音乐·演出", "## 画布对话补录",
       "Knowledge/_对话补录-想看想听.md"},
      {"watch", "待看事件", "\U0001F440", "bg-lilac", "事件·新闻·活动的提醒", "## 画布对话补录",
       "Knowledge/_对话补录-待看.md"},
      {"reference", "知识沉淀", "\U0001F4DA", "bg-mint", "想沉淀的知识·方法论·教程", "## 画布对话补录",
       "Knowledge/_对话补录-知识.md"},
      {"investing", "投研关注", "\U0001F4C8", "bg-butter", "个股·研报·行情·投研主题", "## 画布对话补录",
       "Knowledge/_对话补录-投研.md"},
      {"inspiration", "灵感", "\U0001F3A8", "bg-peach", "纯视觉灵感·美学·配色",
       "## \U0001F5E8\uFE0F 画布对话补录", "Inspiration/_index.md"},
      {"portfolio", "我的作品", "\U0001F3D7", "bg-lilac", "自己做的项目·作品记录·上线截图", "## 画布对话补录",
       "Portfolio/_index.md"},
      {"book", "想读的书", "\U0001F4D6", "bg-butter", "推荐·书单·封面·想读", "## 画布对话补录", "Books/_index.md"},
      {"noise", "无关", "\U0001F5D1", "bg-pebble", "无关·广告·游戏帧", "", std::nullopt},
  };
  return rows;
}

const std::vector<std::string_view>& palette() {
  // Every colour used in the table and kCustomColor appear here, so the fallback for a rejected
  // colour is itself a valid one.
  static const std::vector<std::string_view> p = {"bg-sky",   "bg-mint",   "bg-blush", "bg-peach",
                                                  "bg-lilac", "bg-butter", "bg-pebble"};
  return p;
}

bool in_palette(std::string_view color) {
  for (auto c : palette())
    if (c == color) return true;
  return false;
}

// One step is enough, since no result is itself a legacy id; applying it twice changes nothing.
std::string canonical_id(std::string_view id) {
  if (id == "kitra") return "portfolio";
  if (id == "knowledge") return "reference";
  if (id == "watchlist") return "investing";
  return std::string(id);
}

// ---- Records ---------------------------------------------------------------

using rec::field_keep;
using rec::field_or;
using rec::field_required;

ClusterOverride ClusterOverride::read_record(rec::In& in) {
  using O = ClusterOverride;
  // The keys must match those in to_json. A field read here but not written there would be lost at
  // the next save.
  static const std::vector<rec::Field<O>> fields = {
      field_keep("label", &O::label),
      field_keep("emoji", &O::emoji),
      field_keep("color", &O::color),
  };
  return rec::read_struct(in, "ClusterOverride", fields);
}

json ClusterOverride::to_json() const {
  json j = json::object();
  if (label) j["label"] = *label;
  if (emoji) j["emoji"] = *emoji;
  if (color) j["color"] = *color;
  return j;
}

CustomCluster CustomCluster::read_record(rec::In& in) {
  using C = CustomCluster;
  // The fallbacks for emoji, colour and hint are the same ones add_cluster uses, so an entry
  // written by hand without them looks like one made with the defaults.
  static const std::vector<rec::Field<C>> fields = {
      field_required("id", &C::id),
      field_required("label", &C::label),
      field_or("emoji", &C::emoji, std::string(kCustomEmoji)),
      field_or("color", &C::color, std::string(kCustomColor)),
      field_or("hint", &C::hint, std::string()),
      field_required("drawer_file", &C::drawer_file),
  };
  return rec::read_struct(in, "CustomCluster", fields);
}

json CustomCluster::to_json() const {
  json j = json::object();
  j["id"] = id;
  j["label"] = label;
  j["emoji"] = emoji;
  j["color"] = color;
  j["hint"] = hint;
  j["drawer_file"] = drawer_file;
  return j;
}

TaxonomyOverrides TaxonomyOverrides::read_record(rec::In& in) {
  using T = TaxonomyOverrides;
  static const std::vector<rec::Field<T>> fields = {
      field_keep("overrides", &T::overrides),
      field_keep("custom", &T::custom),
      field_keep("disabled", &T::disabled),
  };
  return rec::read_struct(in, "TaxonomyOverrides", fields);
}

json TaxonomyOverrides::to_json() const {
  json j = json::object();
  // Each key is given its empty container first, so an empty record still writes all three: {} for
  // overrides and [] for custom and disabled. The map yields its ids sorted, so equal records
  // always give equal text, which the comparison in edit depends on.
  j["overrides"] = json::object();
  for (const auto& [id, o] : overrides) j["overrides"][id] = o.to_json();
  j["custom"] = json::array();
  for (const auto& c : custom) j["custom"].push_back(c.to_json());
  j["disabled"] = disabled;
  return j;
}

std::string TaxonomyOverrides::serialize() const { return jsonx::pretty(to_json()); }

TaxonomyOverrides TaxonomyOverrides::fresh_defaults() {
  TaxonomyOverrides o;
  // These must be table ids, because clusters_of compares them without resolving legacy ones. Six
  // of the nine built-ins stay enabled.
  o.disabled = {"investing", "portfolio", "book"};
  return o;
}

json ClusterInfo::to_json() const {
  json j = json::object();
  j["id"] = id;
  j["label"] = label;
  j["emoji"] = emoji;
  j["color"] = color;
  j["hint"] = hint;
  // Null stands for a cluster without a drawer: noise, or a custom cluster whose path was refused.
  j["drawer_file"] = drawer_file ? json(*drawer_file) : json(nullptr);
  j["default_label"] = default_label;
  j["renamed"] = renamed;
  j["builtin"] = builtin;
  j["enabled"] = enabled;
  j["deletable"] = deletable;
  return j;
}

// ---- The file ------------------------------------------------------------

std::string taxonomy_path() { return config::home() + "/.veskshots/taxonomy.json"; }

// The record is filled only when the file was read and parsed; in every other case it stays empty,
// and state and error tell why. Takes no lock, so a caller that means to write must already hold
// it.
Loaded load_overrides_checked() {
  Loaded l;
  auto t = statefile::read_text(taxonomy_path());
  l.state = t.state;
  l.error = t.error;
  if (t.state != statefile::State::Ok) return l;
  auto r = rec::from_text<TaxonomyOverrides>(t.text);
  if (!r) {
    // The text was readable, so the state still says Ok at this point. Left like that, edit would
    // take the empty record as genuine and save it over the user's clusters.
    l.state = statefile::State::Unparsable;
    l.error = r.error();
    return l;
  }
  l.record = std::move(*r);
  return l;
}

TaxonomyOverrides load_overrides() { return load_overrides_checked().record; }

Status save_overrides(const TaxonomyOverrides& o) {
  // The directory has to exist before the temporary file can be written. It is open to its owner
  // alone (0700), as is the file (0600).
  auto dir = fsx::create_dirs(config::data_dir(), 0700);
  if (!dir) return Err(dir.error());
  // Readers take no lock. Thanks to the rename they find either the old text or the new one, never
  // half a file.
  auto w = fsx::write_atomic(taxonomy_path(), o.serialize(), 0600);
  if (!w) {
    if (w.error().stage == fsx::WriteStage::Write) return Err("write: " + w.error().reason);
    return Err("rename: " + w.error().reason);
  }
  return {};
}

// ---- Lookups ---------------------------------------------------------------

const BuiltinCluster* builtin_by_id(std::string_view id) {
  const std::string canon = canonical_id(id);
  for (const auto& row : builtin_table())
    if (row.id == canon) return &row;
  return nullptr;
}

// Exact comparison; callers resolve legacy ids beforehand.
static bool listed(const std::vector<std::string>& list, std::string_view id) {
  for (const auto& x : list)
    if (x == id) return true;
  return false;
}

namespace {

// A custom drawer path comes from taxonomy.json, which anything can edit:
// it must name a file inside the vault, after resolving links. Without a
// vault folder only its form is checked (relative, no ".." step, no NUL).
bool drawer_inside_vault(const std::string& vault, const std::string& rel) {
  if (!vault.empty()) return fsx::join_inside(vault, rel).has_value();
  if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string::npos) return false;
  // Walks the path step by step and refuses a step that is exactly "..". "Custom/../x.md" fails at
  // its second step, while "Custom/..x.md" passes because that step is only a name starting with
  // dots. After a trailing slash, from equals the length, which compare still accepts as an empty
  // step.
  size_t from = 0;
  for (;;) {
    const size_t slash = rel.find('/', from);
    if (rel.compare(from, slash == std::string::npos ? std::string::npos : slash - from, "..") == 0) return false;
    if (slash == std::string::npos) return true;
    from = slash + 1;
  }
}

}  // namespace

// The one place where table, overrides, custom clusters and archive state come together. It works
// on the record it is given, so edit can look at changes that are not saved yet.
std::vector<RuntimeCluster> clusters_of(const TaxonomyOverrides& o) {
  std::vector<RuntimeCluster> out;
  out.reserve(builtin_table().size() + o.custom.size());
  for (const auto& row : builtin_table()) {
    RuntimeCluster c;
    c.id = row.id;
    c.label = row.label;
    c.emoji = row.emoji;
    c.color = row.color;
    // Each attribute is replaced separately: an override holding only a colour keeps the table's
    // label and emoji. Hint, heading and drawer have no override and always come from the table.
    auto it = o.overrides.find(c.id);
    if (it != o.overrides.end()) {
      if (it->second.label) c.label = *it->second.label;
      if (it->second.emoji) c.emoji = *it->second.emoji;
      if (it->second.color) c.color = *it->second.color;
    }
    c.hint = row.hint;
    c.drawer_heading = row.drawer_heading;
    if (row.drawer_file) c.drawer_file = std::string(*row.drawer_file);
    c.enabled = !listed(o.disabled, c.id);
    c.builtin = true;
    out.push_back(std::move(c));
  }
  std::string vault;
  // The configuration is read at the first custom cluster and not at all when there are none. The
  // flag is needed because an empty vault_dir is a valid answer: without it, three custom clusters
  // would read the configuration three times.
  bool vault_read = false;
  for (const auto& cc : o.custom) {
    RuntimeCluster c;
    c.id = cc.id;
    c.label = cc.label;
    c.emoji = cc.emoji;
    c.color = cc.color;
    c.hint = cc.hint;
    c.drawer_heading = kCustomHeading;
    if (vault.empty() && !vault_read) {
      vault = config::cfg().vault_dir;
      vault_read = true;
    }
    // A refused path does not drop the cluster. It stays listed, without a drawer.
    if (drawer_inside_vault(vault, cc.drawer_file)) c.drawer_file = cc.drawer_file;
    else c.refused_drawer = cc.drawer_file;  // no drawer; the filing says why
    c.enabled = !listed(o.disabled, c.id);
    c.builtin = false;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<RuntimeCluster> all_clusters() { return clusters_of(load_overrides()); }

// Returns a copy, so the result outlives the list. runtime_by_id needs this, as it searches a
// temporary one.
std::optional<RuntimeCluster> runtime_in(const std::vector<RuntimeCluster>& clusters, std::string_view id) {
  const std::string canon = canonical_id(id);
  for (const auto& c : clusters)
    if (c.id == canon) return c;
  return std::nullopt;
}

std::optional<RuntimeCluster> runtime_by_id(std::string_view id) { return runtime_in(all_clusters(), id); }

// Nothing comes back both for an unknown id and for a cluster without a drawer; a caller that must
// tell them apart uses runtime_by_id.
std::optional<std::string> drawer_rel(std::string_view id) {
  auto c = runtime_by_id(id);
  if (!c) return std::nullopt;
  return c->drawer_file;
}

std::optional<std::pair<std::string, std::string>> drawer_of(std::string_view id) {
  auto c = runtime_by_id(id);
  if (!c || !c->drawer_file) return std::nullopt;
  // "/v" and "/v/" both lead to "/v/Books/_index.md". An empty vault is handled apart, since
  // adding a slash would turn the relative path into one from the filesystem root.
  std::string vault = config::cfg().vault_dir;
  std::string path;
  if (vault.empty()) path = *c->drawer_file;
  else if (vault.back() == '/') path = vault + *c->drawer_file;
  else path = vault + "/" + *c->drawer_file;
  return std::make_pair(path, c->drawer_heading);
}

std::vector<ClusterInfo> cluster_infos(const TaxonomyOverrides& o) {
  std::vector<ClusterInfo> out;
  for (const auto& c : clusters_of(o)) {
    ClusterInfo i;
    i.id = c.id;
    i.label = c.label;
    i.emoji = c.emoji;
    i.color = c.color;
    i.hint = c.hint;
    i.drawer_file = c.drawer_file;
    const BuiltinCluster* row = builtin_by_id(c.id);
    // A custom cluster has no table row, so its current label serves as its default.
    i.default_label = row ? std::string(row->label) : c.label;
    auto ov = o.overrides.find(c.id);
    // Only a label override counts; a changed emoji or colour does not. Custom clusters are
    // renamed in place and get no override from the commands.
    i.renamed = ov != o.overrides.end() && ov->second.label.has_value();
    i.builtin = c.builtin;
    i.enabled = c.enabled;
    // Follows can_disable, not remove_cluster: "investing" is deletable here because it can be
    // archived, although a built-in is never removed.
    i.deletable = c.id != "noise";
    out.push_back(std::move(i));
  }
  return out;
}

// ids is the list of enabled clusters. An id nobody knows would get the same text as an archived
// one, so disable_cluster rules that out first.
Status can_disable(std::string_view id, const std::vector<std::string>& ids) {
  if (id == "noise") return Err("「无关」不能删");
  if (listed(ids, id)) return {};
  return Err("这个分类已经删掉了:" + std::string(id));
}

// The byte order is fixed by the shifts and does not depend on the machine: 258 becomes the bytes
// 2, 1, 0, 0.
static void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string new_custom_id(std::string_view name) {
  std::string input(name);
  input += vesk::clock::today_utc();
  put_le32(input, static_cast<uint32_t>(::getpid()));
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Stays 0 for a clock before 1970, where the remainder would be negative. Otherwise it is the
  // part below one second, at most 999999999, which fits 32 bits.
  uint32_t nanos = 0;
  if (since.count() > 0)
    nanos = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000);
  put_le32(input, nanos);
  std::string id = "custom-" + digest::sha256_hex(input).substr(0, 8);
  return id;
}

// The dropped characters are all ASCII, and the bytes of a multi-byte UTF-8 character never are,
// so going byte by byte cannot cut a Chinese character. "A/B: x" gives "Custom/AB x.md". With
// slashes gone, a label cannot name another folder.
std::string custom_drawer_file(std::string_view label) {
  std::string name;
  for (char ch : utext::trim(label)) {
    switch (ch) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        continue;
      default:
        name += ch;
    }
  }
  return "Custom/" + name + ".md";
}

// Takes out every copy of the id. A list edited by hand may hold it twice, and one left behind
// would keep the cluster archived.
size_t remove_disabled(TaxonomyOverrides& o, std::string_view id) {
  return std::erase_if(o.disabled, [&](const std::string& x) { return x == id; });
}

// Exact ids only. An answer of 0 is how remove_cluster learns that there was no such cluster.
size_t remove_custom(TaxonomyOverrides& o, std::string_view id) {
  return std::erase_if(o.custom, [&](const CustomCluster& c) { return c.id == id; });
}

// ---- Work on the classification cache ---------------------------------------

static bool category_is(const json& entry, std::string_view id) {
  // The type checks come before get_ref, which throws on a value that is not a string. A malformed
  // entry thus belongs to no cluster.
  if (!entry.is_object()) return false;
  auto it = entry.find("category");
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

uint64_t count_in_classify_cache(std::string_view id) {
  uint64_t n = 0;
  // Kept in a named variable because items() only refers to the json value, which must live as
  // long as the loop.
  const json cache = classify::load_classify_cache();
  for (const auto& [k, v] : cache.items())
    if (category_is(v, id)) ++n;
  return n;
}

// Touches no file. With a and b under "tool", c under "book" and a processed record for b, asking
// for "tool" gives just a.
std::vector<std::string> release_selection(std::string_view id, const json& cache, const json& processed) {
  std::vector<std::string> out;
  if (!cache.is_object()) return out;
  for (const auto& [k, v] : cache.items()) {
    if (!category_is(v, id)) continue;
    if (processed.is_object() && processed.contains(k)) continue;
    out.push_back(k);
  }
  return out;
}

// Damage is an error here and not an empty object. Were a damaged processed file read as empty,
// screenshots already filed would look unfiled and lose their classification.
static Result<json> read_for_release(const std::string& path) {
  auto f = statefile::read_object(path);
  if (auto why = statefile::damage(f.state, path, f.error)) return Err(*why);
  return std::move(f.value);
}

Result<uint64_t> release_unfiled(std::string_view id) {
  const std::string path = classify::cache_path();
  // Held from reading the cache until it is written back, so no entry saved by another holder of
  // this lock is overwritten.
  auto lock = fsx::lock_path(path);
  auto cache = read_for_release(path);
  if (!cache) return Err(cache.error());
  auto processed = read_for_release(config::processed_json_path());
  if (!processed) return Err(processed.error());

  const auto picked = release_selection(id, *cache, *processed);
  // With nothing to release the cache file is not rewritten.
  if (picked.empty()) return 0;
  // Only the classification goes: the user's note, flags and dates stay with
  // the screenshot, since archiving can be undone.
  std::vector<std::string> emptied;
  for (const auto& key : picked)
    if (classify::strip_classification((*cache)[key])) emptied.push_back(key);
  // Entries are removed only after all picked ones have been stripped, and only those with nothing
  // left.
  classify::swap_remove(*cache, emptied);

  auto w = fsx::write_atomic(path, jsonx::compact(*cache), 0600);
  if (!w) {
    // disable_cluster has already saved the archive state when this runs, so the text says that
    // the archiving worked and only the release failed.
    if (w.error().stage == fsx::WriteStage::Write)
      return Err("分类已归档,但没整理的图没能放回待分类(写 " + w.error().path + "):" + w.error().reason);
    return Err("分类已归档,但没整理的图没能放回待分类(rename):" + w.error().reason);
  }
  // Counts every released entry, whether it was removed or kept for the user's own keys.
  return picked.size();
}

}  // namespace taxonomy
