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

// The text at `key` (inside the object at `outer`, when given).
std::optional<std::string> text_at(const json& v, const char* key, const char* outer = nullptr) {
  const json* at = &v;
  if (outer) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(outer);
    if (it == v.end()) return std::nullopt;
    at = &*it;
  }
  if (!at->is_object()) return std::nullopt;
  auto it = at->find(key);
  if (it == at->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool has_metadata(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

ProcessedEntry ProcessedEntry::read_record(rec::In& in) {
  using P = ProcessedEntry;
  // Made once: a file holds one record per screenshot.
  static const std::vector<rec::Field<P>> fields = {
      rec::field_required("action", &P::action), rec::field_keep("category", &P::category),
      rec::field_required("ts", &P::ts), rec::field_keep("vault_file", &P::vault_file),
      rec::field_keep("obsidian_uri", &P::obsidian_uri)};
  return rec::read_struct<P>(in, "ProcessedEntry", fields);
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

DrawerLookup::DrawerLookup() : DrawerLookup(taxonomy::all_clusters()) {}

DrawerLookup::DrawerLookup(std::vector<taxonomy::RuntimeCluster> clusters) {
  for (auto& c : clusters) by_id_.emplace(c.id, std::move(c.drawer_file));  // first one wins
}

std::optional<std::string> DrawerLookup::drawer_rel(const std::string& id) const {
  auto it = by_id_.find(taxonomy::canonical_id(id));
  return it == by_id_.end() ? std::nullopt : it->second;
}

namespace {

// The entry of one record's texts (nothing for a value of another type).
template <class Text>
ProcessedEntry entry_of(const Text& action, const Text& category, const Text& ts, const Text& vault_file,
                        const Text& vault_dir, const DrawerLookup& drawers) {
  auto own = [](const Text& t) { return t ? std::optional<std::string>(std::string(*t)) : std::nullopt; };
  ProcessedEntry e;
  e.action = own(action).value_or("");
  e.category = own(category);
  e.ts = own(ts).value_or("");
  e.vault_file = own(vault_file);
  // Records without a note reference still point at their cluster's drawer
  // note, as long as the screenshot was filed into a cluster.
  if (!e.vault_file && (e.action == "accept" || e.action == "change") && e.category)
    e.vault_file = drawers.drawer_rel(*e.category);
  if (!e.vault_file) return e;
  const auto dir = own(vault_dir);
  const auto name = dir ? config::last_component(*dir) : std::nullopt;
  e.obsidian_uri = name ? obsidian_link(utext::utf8_lossy(*name), *e.vault_file) : build_obsidian_uri(*e.vault_file);
  return e;
}

}  // namespace

ProcessedEntry processed_entry_of(const json& raw, const DrawerLookup& drawers) {
  return entry_of(text_at(raw, "action"), text_at(raw, "category"), text_at(raw, "ts"),
                  text_at(raw, "vault_file", "note_ref"), text_at(raw, "vault_dir", "note_ref"), drawers);
}

namespace {

Result<ProcessedMap> processed_map_of(statefile::Text t, const DrawerLookup& drawers) {
  if (t.state == statefile::State::Missing) return ProcessedMap{};
  if (t.state != statefile::State::Ok) return Err("read processed.json: " + t.error);
  ProcessedMap out;
  auto st = rec::run_text(t.text, [&](rec::In& in) {
    out.clear();
    in.map("a map", [&] {
      while (auto k = in.next_key()) out[*k] = processed_entry_of(in.any(), drawers);
    });
  });
  if (!st) return Err("parse processed.json: " + st.error());
  return out;
}

}  // namespace

Result<ProcessedMap> get_processed_map() {
  const std::string path = config::processed_json_path();
  if (!has_metadata(path)) return ProcessedMap{};
  return processed_map_of(statefile::read_text(path), DrawerLookup());
}

const std::vector<statefile::Column>& processed_columns() {
  static const std::vector<statefile::Column> columns{
      {"action"}, {"ts"}, {"category"}, {"vault_file"}, {"obsidian_uri"}, {"vault_file", "note_ref"},
      {"vault_dir", "note_ref"}};
  return columns;
}

std::shared_ptr<const statefile::Table> processed_table() {
  return statefile::read_table_kept(config::processed_json_path(), processed_columns());
}

bool plain_records(const statefile::Table& t) {
  using C = ProcessedColumns;
  if (t.ids_repeated() || !t.knows_repeats()) return false;
  for (size_t row = 0; row < t.size(); ++row) {
    if (t.shape(row) != statefile::Shape::Object || t.repeated(row)) return false;
    if (t.cell(row, C::action) != statefile::Cell::Text || t.cell(row, C::ts) != statefile::Cell::Text) return false;
    for (size_t col : {C::category, C::vault_file, C::obsidian_uri}) {
      const auto c = t.cell(row, col);
      if (c != statefile::Cell::Absent && c != statefile::Cell::Null && c != statefile::Cell::Text) return false;
    }
  }
  return true;
}

Result<std::shared_ptr<const ProcessedMap>> get_processed_map_kept() {
  static statefile::Kept<ProcessedMap> kept;
  auto clusters = taxonomy::all_clusters();
  std::string inputs = config::cfg().vault_dir;
  for (const auto& c : clusters) {
    inputs.append(1, '\0').append(c.id).append(1, '\0');
    if (c.drawer_file) inputs.append("=").append(*c.drawer_file);
  }
  const DrawerLookup drawers(std::move(clusters));
  // From the shared table when it holds every record as the strict reader
  // would; anything else (a damaged file, a repeated identifier or key) is
  // read in full below, which gives the strict reader's errors.
  const auto table = processed_table();
  if (table->state == statefile::State::Ok && table->size() > 0) {
    static statefile::Derived<std::optional<ProcessedMap>, statefile::Table> from_table;
    auto m = from_table.get(table, inputs, [&](const statefile::Table& t) -> std::optional<ProcessedMap> {
      if (t.ids_repeated() || !t.knows_repeats()) return std::nullopt;
      using C = ProcessedColumns;
      ProcessedMap out;
      for (size_t row = 0; row < t.size(); ++row) {
        if (t.repeated(row)) return std::nullopt;
        out.emplace(std::string(t.id(row)),
                    entry_of(t.text(row, C::action), t.text(row, C::category), t.text(row, C::ts),
                             t.text(row, C::note_vault_file), t.text(row, C::note_vault_dir), drawers));
      }
      return out;
    });
    if (*m) return std::shared_ptr<const ProcessedMap>(m, &**m);
  }
  std::optional<std::string> error;
  auto view = kept.get(
      config::processed_json_path(), inputs,
      [&](std::string_view bytes) {
        auto m = processed_map_of(statefile::checked(std::string(bytes)), drawers);
        if (m) return std::move(*m);
        error = m.error();
        return ProcessedMap{};
      },
      [&] { return !error; });
  if (error) return Err(*error);
  if (view) return view;
  // Missing or unreadable: the processed map's own answer.
  auto m = get_processed_map();
  if (!m) return Err(m.error());
  return std::make_shared<const ProcessedMap>(std::move(*m));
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
