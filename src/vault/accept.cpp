// Filing one screenshot for an accept or change action (and the archive
// deletion): entities from the classification cache, the filing itself, then
// the screenshot's research plans folded into the cluster's drawer note.
#include "anthropic/anthropic.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/utext.hpp"
#include "providers/text.hpp"
#include "regions/regions.hpp"
#include "taxonomy/taxonomy.hpp"
#include "vault/actions.hpp"
#include "vault/dialect.hpp"
#include "vault/vault.hpp"

namespace vault {

namespace {

constexpr size_t kMaxEntities = 7;

// What the classification cache holds for a screenshot: its entity names
// and its caption.
struct Stored {
  std::vector<std::string> entities;
  std::string caption;
};

Stored stored_classification(const json* entry) {
  Stored out;
  if (!entry || !entry->is_object()) return out;
  if (auto c = entry->find("caption"); c != entry->end() && c->is_string()) out.caption = c->get<std::string>();
  auto list = entry->find("entities");
  if (list == entry->end() || !list->is_array()) return out;
  for (const auto& v : *list) {
    if (!v.is_string()) continue;
    std::string name = utext::trim(v.get<std::string>());
    if (name.empty()) continue;
    out.entities.push_back(std::move(name));
    if (out.entities.size() == kMaxEntities) break;
  }
  return out;
}

struct PlanLink {
  std::string title;
  std::string path;
  bool in_vault = true;
};

// The screenshot's plan and its regions' plans, in the order they go into
// the drawer. File names are made from the identifiers as their writers
// make them (one safe component each), so none leaves its folder.
std::vector<PlanLink> plan_links(const std::string& uuid) {
  std::vector<PlanLink> out;
  if (uuid.empty()) return out;
  const std::string short_id = providers::text::first_chars(uuid, 8);
  const std::string stem = fsx::safe_component(uuid);
  const std::string in_vault = config::cfg().vault_dir + "/.plans/" + stem + ".md";
  for (const auto& candidate : {in_vault, config::data_dir() + "/plans/" + stem + ".md"}) {
    if (path_exists(candidate)) {
      out.push_back({"✨ 研究助手 plan · " + short_id, candidate, candidate == in_vault});
      break;
    }
  }
  auto file = regions::load(uuid);
  if (!file) return out;
  for (const auto& region : file->regions) {
    std::string plan = regions::plan_path(uuid, region.id);
    if (path_exists(plan)) out.push_back({"✂️ 框选研究 · " + short_id + " · " + region.id, plan});
  }
  return out;
}

// Whether the drawer already holds a block of this title, in either
// dialect's form (the setting may have changed since).
bool has_block(const std::string& text, const std::string& title) {
  return text.find("\n> [!note]- " + title + "\n") != std::string::npos ||
         text.find("<summary>" + title + "</summary>") != std::string::npos;
}

void append_plan_blocks(const std::string& uuid, const std::string& category) {
  auto drawer = taxonomy::drawer_of(category);
  if (!drawer || !path_exists(drawer->first)) return;
  auto links = plan_links(uuid);
  if (links.empty()) return;
  // Under the inbox lock, like every other drawer write: an append racing a
  // filing's whole-file replacement would be lost.
  auto lock = InboxLock::acquire();
  if (!lock) return;
  auto text = read_note(drawer->first);
  if (!text) return;
  const auto dialect = dialect::Dialect::current();
  std::string blocks;
  for (const auto& link : links) {
    // A screenshot filed again (each review files its whole cluster anew)
    // keeps the one block it has.
    if (has_block(*text, link.title)) continue;
    auto plan = link.in_vault ? read_note(link.path) : read_text(link.path);
    if (!plan) continue;
    std::string body = utext::trim(*plan);
    if (body.empty()) continue;
    blocks += dialect.collapsible(link.title, body);
  }
  // A new file renamed over the note, never a write into it: a hard link to
  // the note never carries the write out of the vault. Failures are ignored.
  if (!blocks.empty()) (void)write_atomic(drawer->first, *text + blocks);
}

}  // namespace

ActionResult handle_accept_or_change(const ActionIn& action) {
  return handle_accept_or_change(action, Classified({action}));
}

ActionResult handle_accept_or_change(const ActionIn& action, const Classified& classified) {
  ActionResult out{action.uuid, false, ""};
  if (!path_exists(action.path) && !filed_shot(action.path)) {
    out.detail = "path not found: " + action.path;
    return out;
  }
  if (auto image = anthropic::check_image(action.path, anthropic::ImageUse::File); !image) {
    out.detail = image.error();
    return out;
  }
  if (!action.category || action.category->empty()) {
    out.detail = "missing category";
    return out;
  }
  const Stored stored = stored_classification(classified.entry(action.uuid));
  // A filed screenshot moved without a caption (a page that no longer holds
  // its classification, after a restart) keeps the one it was filed with.
  std::string caption = action.caption && !action.caption->empty() ? *action.caption : "";
  if (caption.empty() && filed_shot(action.path)) caption = stored.caption;
  if (caption.empty()) caption = "(无描述)";
  auto changed = change_category(action.path, *action.category, caption, stored.entities);
  if (!changed) {
    out.detail = changed.error();
    return out;
  }
  append_plan_blocks(action.uuid, *action.category);
  out.ok = true;
  out.detail = providers::text::first_chars(changed->filed_caption, 60);
  if (!changed->entity_notes.empty()) out.detail += " | 实体:" + std::to_string(changed->entity_notes.size());
  return out;
}

}  // namespace vault
