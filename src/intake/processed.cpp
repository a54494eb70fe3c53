#include "intake/processed.hpp"

#include <sys/stat.h>

#include "lib/statefile.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/url.hpp"
#include "lib/utext.hpp"
#include "taxonomy/taxonomy.hpp"

namespace intake {

namespace {

std::optional<std::string> text_at(const json& v, const json::json_pointer& ptr) {
  if (!v.is_object() || !v.contains(ptr)) return std::nullopt;
  const json& x = v.at(ptr);
  if (!x.is_string()) return std::nullopt;
  return x.get<std::string>();
}

bool has_metadata(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

ProcessedEntry ProcessedEntry::read_record(rec::In& in) {
  using P = ProcessedEntry;
  return rec::read_struct<P>(in, "ProcessedEntry",
                             {rec::field_required("action", &P::action), rec::field_keep("category", &P::category),
                              rec::field_required("ts", &P::ts), rec::field_keep("vault_file", &P::vault_file),
                              rec::field_keep("obsidian_uri", &P::obsidian_uri)});
}

json ProcessedEntry::to_json() const {
  auto opt = [](const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); };
  return json{{"action", action},
              {"category", opt(category)},
              {"ts", ts},
              {"vault_file", opt(vault_file)},
              {"obsidian_uri", opt(obsidian_uri)}};
}

std::string obsidian_link(const std::string& vault_name, const std::string& file) {
  return "obsidian://open?vault=" + url_encode(vault_name) + "&file=" + url_encode(file);
}

std::string build_obsidian_uri(const std::string& vault_file) {
  auto name = config::last_component(config::cfg().vault_dir);
  return obsidian_link(name && !name->empty() ? utext::utf8_lossy(*name) : "Vault", vault_file);
}

DrawerLookup::DrawerLookup() {
  for (auto& c : taxonomy::all_clusters()) by_id_.emplace(c.id, std::move(c.drawer_file));  // first one wins
}

std::optional<std::string> DrawerLookup::drawer_rel(const std::string& id) const {
  auto it = by_id_.find(taxonomy::canonical_id(id));
  return it == by_id_.end() ? std::nullopt : it->second;
}

ProcessedEntry processed_entry_of(const json& raw, const DrawerLookup& drawers) {
  ProcessedEntry e;
  e.action = text_at(raw, json::json_pointer("/action")).value_or("");
  e.category = text_at(raw, json::json_pointer("/category"));
  e.ts = text_at(raw, json::json_pointer("/ts")).value_or("");
  e.vault_file = text_at(raw, json::json_pointer("/note_ref/vault_file"));
  // Records without a note reference still point at their cluster's drawer
  // note, as long as the screenshot was filed into a cluster.
  if (!e.vault_file && (e.action == "accept" || e.action == "change") && e.category)
    e.vault_file = drawers.drawer_rel(*e.category);
  if (!e.vault_file) return e;
  const auto dir = text_at(raw, json::json_pointer("/note_ref/vault_dir"));
  const auto name = dir ? config::last_component(*dir) : std::nullopt;
  e.obsidian_uri = name ? obsidian_link(utext::utf8_lossy(*name), *e.vault_file) : build_obsidian_uri(*e.vault_file);
  return e;
}

Result<ProcessedMap> get_processed_map() {
  const std::string path = config::processed_json_path();
  if (!has_metadata(path)) return ProcessedMap{};
  statefile::Text t = statefile::read_text(path);
  if (t.state == statefile::State::Missing) return ProcessedMap{};
  if (t.state != statefile::State::Ok) return Err("read processed.json: " + t.error);
  const DrawerLookup drawers;
  ProcessedMap out;
  auto st = rec::run_text(t.text, [&](rec::In& in) {
    in.map("a map", [&] {
      while (auto k = in.next_key()) out[*k] = processed_entry_of(in.any(), drawers);
    });
  });
  if (!st) return Err("parse processed.json: " + st.error());
  return out;
}

std::unordered_set<std::string> load_processed_uuids() {
  std::unordered_set<std::string> out;
  auto o = statefile::read_object(config::processed_json_path());
  if (o.state != statefile::State::Ok) return out;
  for (const auto& [k, v] : o.value.items()) out.insert(k);
  return out;
}

ProcessedMap read_processed_strict() {
  auto text = fsx::read_file(config::processed_json_path());
  if (!text) return {};
  auto m = rec::from_text<ProcessedMap>(*text);
  return m ? std::move(*m) : ProcessedMap{};
}

}  // namespace intake
