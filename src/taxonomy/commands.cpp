// The taxonomy commands: list, add, relabel, archive, restore, remove, reset
// and the first-run defaults. Every edit runs under the file's lock and
// rewrites taxonomy.json only when the record really changed.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "taxonomy/taxonomy.hpp"
#include "lib/utext.hpp"

namespace taxonomy {

namespace {

// Load, change, save: `change` edits the record or refuses with an error
// text. An unchanged record is not written; a damaged file is refused, not
// replaced: the built-in state plus one edit would stand in for the user's
// clusters.
Status edit(const std::function<Status(TaxonomyOverrides&)>& change) {
  // The lock object lives until this function returns, so reading, changing and saving form one
  // step. Taken any later, two edits could start from the same record and the second save would
  // lose the first.
  const std::string path = taxonomy_path();
  auto lock = fsx::lock_path(path);
  Loaded before = load_overrides_checked();
  if (auto refused = statefile::refuse_damaged(before.state, path, before.error); !refused) return refused;
  TaxonomyOverrides after = before.record;
  // The change works on a copy. A refusal therefore leaves the file as it was, even if the change
  // had already touched the copy.
  auto st = change(after);
  if (!st) return st;
  // Records are compared as file text, so the order inside the lists counts as well. Restoring a
  // cluster that is not archived gives equal text and ends here without a write.
  if (after.serialize() == before.record.serialize()) return {};
  return save_overrides(after);
}

// Succeeds when the id is known. The lookup goes through runtime_in, so a legacy id such as
// "kitra" passes, and so does an archived cluster.
Status unknown_id(const TaxonomyOverrides& o, const std::string& id) {
  if (!runtime_in(clusters_of(o), id)) return Err("未知分类:" + id);
  return {};
}

// Compares the id exactly, without canonical_id: "portfolio" matches, "kitra" does not.
bool is_builtin_id(const std::string& id) {
  for (const auto& row : builtin_table())
    if (row.id == id) return true;
  return false;
}

// Reads without the lock, which is enough because saves replace the file by a rename. Damage is
// reported as an error rather than shown as the plain built-in list.
Result<json> get_taxonomy() {
  Loaded loaded = load_overrides_checked();
  if (auto why = statefile::damage(loaded.state, taxonomy_path(), loaded.error)) return Err(*why);
  json out = json::array();
  for (const auto& info : cluster_infos(loaded.record)) out.push_back(info.to_json());
  return out;
}

// Creates a custom cluster, or brings back an archived one of the same name, and answers the id
// either way. On a restore the given emoji, colour and hint are not applied.
Result<json> add_cluster(const std::string& label_in, const std::optional<std::string>& emoji,
                         const std::optional<std::string>& color, const std::optional<std::string>& hint) {
  const std::string label = utext::trim(label_in);
  if (label.empty()) return Err("名字不能为空");
  std::string id;
  auto st = edit([&](TaxonomyOverrides& o) -> Status {
    // clusters_of returns a fresh list, so o.disabled may change inside the loop. Names are
    // compared as currently displayed: once "book" has been relabelled, its table label is free
    // for a new cluster.
    for (const auto& c : clusters_of(o)) {
      if (c.label != label) continue;
      if (c.enabled) return Err("已经有一个叫「" + label + "」的分类了");
      // An archived cluster of that name comes back instead of a new one.
      remove_disabled(o, c.id);
      id = c.id;
      return {};
    }
    // Checked after the name search, so a restore still works at the limit. Archived custom
    // clusters stay in o.custom and count too; with 12 stored, the next is refused.
    if (o.custom.size() >= kMaxCustom) return Err("自定义分类最多 12 个");
    CustomCluster c;
    c.id = new_custom_id(label);
    c.label = label;
    c.emoji = emoji && !utext::is_blank(*emoji) ? *emoji : std::string(kCustomEmoji);
    c.color = color && in_palette(*color) ? *color : std::string(kCustomColor);
    c.hint = hint ? utext::trim(*hint) : std::string();
    c.drawer_file = custom_drawer_file(label);
    // The id is copied out before the move below empties c.
    id = c.id;
    o.custom.push_back(std::move(c));
    return {};
  });
  if (!st) return Err(st.error());
  return json(id);
}

// A built-in attribute: absent leaves it, blank removes the override, any
// other text (untrimmed) becomes it.
void set_or_clear(std::optional<std::string>& slot, const std::optional<std::string>& given) {
  if (!given) return;
  if (utext::is_blank(*given)) slot.reset();
  else slot = *given;
}

// Custom clusters are changed in place, while built-ins get an override laid over their table row.
// For a custom cluster a blank label or emoji keeps the old value, but a blank hint clears it. Its
// drawer_file stays as it was at creation, so a rename does not move its notes.
Result<json> set_cluster_label(const std::string& id, const std::optional<std::string>& label,
                               const std::optional<std::string>& emoji, const std::optional<std::string>& color,
                               const std::optional<std::string>& hint) {
  auto st = edit([&](TaxonomyOverrides& o) -> Status {
    if (auto e = unknown_id(o, id); !e) return e;
    for (auto& c : o.custom) {
      if (c.id != id) continue;
      if (label && !utext::is_blank(*label)) c.label = utext::trim(*label);
      if (emoji && !utext::is_blank(*emoji)) c.emoji = utext::trim(*emoji);
      if (color && in_palette(*color)) c.color = *color;
      if (hint) c.hint = utext::trim(*hint);
      return {};
    }
    // Overrides are looked up by table id, so an edit sent for "knowledge" has to be stored under
    // "reference" to have an effect.
    const std::string canon = canonical_id(id);
    ClusterOverride& ov = o.overrides[canon];
    // The label is always restated by the editor: without one the cluster
    // shows its table label again.
    if (label && !utext::is_blank(*label)) ov.label = *label;
    else ov.label.reset();
    set_or_clear(ov.emoji, emoji);
    set_or_clear(ov.color, color);
    // The [] above creates an entry even when nothing is set. Dropping the empty one lets edit see
    // an unchanged record and skip the write.
    if (ov.empty()) o.overrides.erase(canon);
    return {};
  });
  if (!st) return Err(st.error());
  return json(nullptr);
}

Result<json> enable_cluster(const std::string& id) {
  auto st = edit([&](TaxonomyOverrides& o) -> Status {
    if (auto e = unknown_id(o, id); !e) return e;
    remove_disabled(o, canonical_id(id));
    return {};
  });
  if (!st) return Err(st.error());
  return json(nullptr);
}

// Archives the cluster, then sends its unfiled screenshots back to unclassified and answers how
// many there were.
Result<json> disable_cluster(const std::string& id) {
  const std::string canon = canonical_id(id);
  auto st = edit([&](TaxonomyOverrides& o) -> Status {
    if (auto e = unknown_id(o, id); !e) return e;
    // can_disable gets just the enabled ids, so archiving the same cluster twice is refused.
    std::vector<std::string> enabled;
    for (const auto& c : clusters_of(o))
      if (c.enabled) enabled.push_back(c.id);
    if (auto e = can_disable(canon, enabled); !e) return e;
    bool there = false;
    for (const auto& d : o.disabled) there = there || d == canon;
    if (!there) o.disabled.push_back(canon);
    return {};
  });
  if (!st) return Err(st.error());
  // Runs after edit has saved and let go of its lock, so the taxonomy and cache locks are not held
  // together. If this step fails, the caller gets an error but the cluster stays archived.
  auto released = release_unfiled(canon);
  if (!released) return Err(released.error());
  return json(*released);
}

Result<json> remove_cluster(const std::string& id) {
  if (is_builtin_id(id)) return Err("内置分类不能删除(它们各自连着桌面卡片与产品链)");
  auto st = edit([&](TaxonomyOverrides& o) -> Status {
    if (remove_custom(o, id) == 0) return Err("没有这个分类:" + id);
    return {};
  });
  if (!st) return Err(st.error());
  // The answer is how many cache entries still carry the removed id; the cache itself is not
  // changed.
  return json(count_in_classify_cache(id));
}

// Deletes the whole file, so custom clusters and archive state go along with the labels. Nothing
// is parsed first, which makes this work on a damaged file too, and a file that is already absent
// counts as success.
Result<json> reset_cluster_labels() {
  const std::string path = taxonomy_path();
  auto lock = fsx::lock_path(path);
  ::unlink(path.c_str());
  return json(nullptr);
}

Result<json> init_default_taxonomy_if_fresh() {
  const std::string path = taxonomy_path();
  auto lock = fsx::lock_path(path);
  // The test and the write share one lock, so two starts at once cannot both decide the file is
  // absent. Its content is not looked at: even an empty or damaged file counts as present and is
  // kept.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    debug_log("[taxonomy] init_default: " + path + " 已存在,不动");
    return json(false);
  }
  auto saved = save_overrides(TaxonomyOverrides::fresh_defaults());
  if (!saved) {
    debug_log("[taxonomy] init_default: 写入失败 " + saved.error());
    return Err(saved.error());
  }
  debug_log("[taxonomy] init_default: 已写入新装默认 → " + path);
  return json(true);
}

}  // namespace

void register_commands(cmd::Table& t) {
  t.task("get_taxonomy", [](cmd::Args&) { return get_taxonomy(); });
  t.task("add_cluster", [](cmd::Args& a) {
    // C++ does not fix the order in which call arguments are evaluated. Reading the required label
    // into a local first makes sure it is read before the optional ones.
    auto label = a.req<std::string>("label");
    return add_cluster(label, a.opt<std::string>("emoji"), a.opt<std::string>("color"), a.opt<std::string>("hint"));
  });
  t.task("set_cluster_label", [](cmd::Args& a) {
    auto id = a.req<std::string>("id");
    return set_cluster_label(id, a.opt<std::string>("label"), a.opt<std::string>("emoji"),
                             a.opt<std::string>("color"), a.opt<std::string>("hint"));
  });
  t.task("enable_cluster", [](cmd::Args& a) { return enable_cluster(a.req<std::string>("id")); });
  t.task("disable_cluster", [](cmd::Args& a) { return disable_cluster(a.req<std::string>("id")); });
  t.task("remove_cluster", [](cmd::Args& a) { return remove_cluster(a.req<std::string>("id")); });
  t.task("reset_cluster_labels", [](cmd::Args&) { return reset_cluster_labels(); });
  t.task("init_default_taxonomy_if_fresh", [](cmd::Args&) { return init_default_taxonomy_if_fresh(); });
}

}  // namespace taxonomy
