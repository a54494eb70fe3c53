/*
 * Turns the table of processed.json into entries, a map, JSON text and dates.
 * ProcessedEntries::now() joins the table with the clusters' drawer notes and the vault folder,
 * and at() and note() both get a row's note file and link from note_of(). The map and its JSON
 * text are each kept in a function-local Derived value that depends on the table and on inputs().
 * Dates take another road: they follow the strict typed read, so one refused record leaves them
 * all absent while the map still has its entries.
 */
#include "intake/processed.hpp"

#include "lib/statefile.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/json_encoded.hpp"
#include "lib/url.hpp"
#include "lib/utext.hpp"
#include "taxonomy/taxonomy.hpp"

#include <algorithm>
#include <vector>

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
  // A number, null or object at the key counts as absent, just like a missing key, so a bad value
  // costs one field and not the record.
  if (it == at->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// The list's order is also the order in which a record in array form gives its values, so moving a
// field changes what such a record means.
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
  // Both arms are spelled out as json because a conditional needs one common type.
  auto opt = [](const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); };
  // processed_map_text() writes these five keys by hand in this order; a key added, renamed or
  // moved here has to change there too.
  return json{{"action", action},
              {"category", opt(category)},
              {"ts", ts},
              {"vault_file", opt(vault_file)},
              {"obsidian_uri", opt(obsidian_uri)}};
}

std::string obsidian_link(const std::string& vault_name, const std::string& file) {
  // Each part is encoded by itself, so an & inside a name stays in its value: raw, the & of
  // "a&b.md" would start a new parameter. With an empty file the result ends in "&file=", which is
  // the start that Links keeps.
  return "obsidian://open?vault=" + url_encode(vault_name) + "&file=" + url_encode(file);
}

std::string build_obsidian_uri(const std::string& vault_file) {
  auto name = config::last_component(config::cfg().vault_dir);
  // Folder names are bytes and need not be UTF-8, hence the lossy conversion before encoding. A
  // vault at /home/me/Notes gives vault=Notes.
  return obsidian_link(name && !name->empty() ? utext::utf8_lossy(*name) : "Vault", vault_file);
}

DrawerLookup::DrawerLookup() : DrawerLookup(taxonomy::all_clusters()) {}

DrawerLookup::DrawerLookup(std::vector<taxonomy::RuntimeCluster> clusters) {
  // A cluster without a drawer note is stored with an absent value; drawer_rel() then answers as
  // it does for an id it has not got.
  for (auto& c : clusters) by_id_.emplace(c.id, std::move(c.drawer_file));  // first one wins
}

// The view points into by_id_, which is filled only by the constructor, so it holds as long as
// this lookup lives.
std::optional<std::string_view> DrawerLookup::drawer_rel(std::string_view id) const {
  auto it = by_id_.find(taxonomy::canonical_id(id));
  if (it == by_id_.end() || !it->second) return std::nullopt;
  return std::string_view(*it->second);
}

// The start of the links ("obsidian://open?vault={}&file="), worked out
// once per vault folder: a map names the same one record after record.
class ProcessedEntries::Links {
 public:
  // The link to `file` in the vault at `dir` (the configured one when
  // absent, or when the folder has no name), written into `out`.
  void link(const std::optional<std::string_view>& dir, std::string_view file, std::string& out) {
    // The start already ends in "&file=", so only the file name is encoded per record, and a text
    // reused by the caller keeps its capacity.
    out.assign(dir ? named(*dir) : configured());
    url_encode_into(out, file);
  }

 private:
  // A std::map leaves its nodes in place, so the returned reference survives later inserts.
  const std::string& named(std::string_view dir) {
    auto it = named_.find(dir);
    if (it == named_.end()) {
      const auto name = config::last_component(std::string(dir));
      // A folder without a last component is stored with the configured start, so that answer too
      // is worked out once.
      it = named_.emplace(std::string(dir), name ? obsidian_link(utext::utf8_lossy(*name), "") : configured()).first;
    }
    return it->second;
  }
  const std::string& configured() {
    if (configured_.empty()) {
      auto vault = config::last_component(config::cfg().vault_dir);
      configured_ = obsidian_link(vault && !vault->empty() ? utext::utf8_lossy(*vault) : "Vault", "");
    }
    return configured_;
  }

  // Both texts below are filled on first use and without a lock, so one Links belongs to one
  // thread.
  std::map<std::string, std::string, std::less<>> named_;
  std::string configured_;
};

namespace {
using LinkStarts = ProcessedEntries::Links;

// The note of one record's texts (a value of another type counts as
// absent), with its link written into `link`; absent when it has none.
template <class Text>
std::optional<std::string_view> note_of(const Text& action, const Text& category, const Text& vault_file,
                                        const Text& vault_dir, const DrawerLookup& drawers, LinkStarts& links,
                                        std::string& link) {
  // The record's own note file wins. Without it, action "accept" and a category whose drawer is
  // "d.md" give "d.md", while another action gives nothing. An absent action is unequal to both
  // words and needs no check of its own.
  std::optional<std::string_view> file;
  if (vault_file) file = *vault_file;
  // Records without a note reference still point at their cluster's drawer
  // note, as long as the screenshot was filed into a cluster.
  else if ((action == "accept" || action == "change") && category) file = drawers.drawer_rel(*category);
  // `link` keeps its earlier content here, so a caller reusing one text must look at the result
  // before the link.
  if (!file) return std::nullopt;
  // A vault folder named by the record is used for a drawer note too, not only for the record's
  // own file.
  links.link(vault_dir ? std::optional<std::string_view>(*vault_dir) : std::nullopt, *file, link);
  return file;
}

// The entry of one record's texts.
template <class Text>
ProcessedEntry entry_of(const Text& action, const Text& category, const Text& ts, const Text& vault_file,
                        const Text& vault_dir, const DrawerLookup& drawers, LinkStarts& links) {
  auto own = [](const Text& t) { return t ? std::optional<std::string>(std::string(*t)) : std::nullopt; };
  ProcessedEntry e;
  // A missing action or ts becomes empty text, so the map keeps a record that the strict typed
  // read would refuse.
  e.action = own(action).value_or("");
  e.category = own(category);
  e.ts = own(ts).value_or("");
  std::string link;
  if (const auto file = note_of(action, category, vault_file, vault_dir, drawers, links, link)) {
    e.vault_file = std::string(*file);
    e.obsidian_uri = std::move(link);
  }
  return e;
}

}  // namespace

ProcessedEntry processed_entry_of(const json& raw, const DrawerLookup& drawers) {
  // These starts last for one call; a loop over many records saves work by going through
  // ProcessedEntries, which keeps them.
  LinkStarts links;
  return entry_of(text_at(raw, "action"), text_at(raw, "category"), text_at(raw, "ts"),
                  text_at(raw, "vault_file", "note_ref"), text_at(raw, "vault_dir", "note_ref"), drawers, links);
}

namespace {

using C = ProcessedColumns;
// The key comes first, then the object it lies in: {"vault_dir", "note_ref"} is vault_dir inside
// note_ref. The top-level vault_file and obsidian_uri serve typed_read_of(); at() and note() read
// the note_ref pair.
constexpr statefile::PlacedColumn kColumns[] = {
    {C::action, {"action"}},
    {C::ts, {"ts"}},
    {C::category, {"category"}},
    {C::vault_file, {"vault_file"}},
    {C::obsidian_uri, {"obsidian_uri"}},
    {C::note_vault_file, {"vault_file", "note_ref"}},
    {C::note_vault_dir, {"vault_dir", "note_ref"}},
};
static_assert(statefile::columns_in_order(kColumns, C::count), "one column per place of ProcessedColumns, in order");

// What the strict typed read makes of the file, as far as the table tells.
enum class Typed { Takes, Refuses, Unknown };

Typed typed_read_of(const statefile::Table& t) {
  if (t.state != statefile::State::Ok) return Typed::Refuses;
  // A repeated identifier hides the earlier record, which the typed read
  // reads (and may refuse) too.
  if (!t.knows_repeats() || t.ids_repeated()) return Typed::Unknown;
  // A refusal does not end the loop, because a later row in array form still turns the answer into
  // Unknown.
  Typed answer = Typed::Takes;
  for (size_t row = 0; row < t.size(); ++row) {
    // The typed read takes a record in array form too, its values in field order.
    if (t.shape(row) == statefile::Shape::Array) return Typed::Unknown;
    if (t.shape(row) != statefile::Shape::Object || t.repeated(row)) answer = Typed::Refuses;
    else if (t.cell(row, C::action) != statefile::Cell::Text || t.cell(row, C::ts) != statefile::Cell::Text)
      answer = Typed::Refuses;
    // These three may be missing or null, but a number or an object at one of them refuses the
    // whole file. The note_ref columns are not looked at, since ProcessedEntry reads no such
    // field.
    for (size_t col : {C::category, C::vault_file, C::obsidian_uri}) {
      const auto c = t.cell(row, col);
      if (c != statefile::Cell::Absent && c != statefile::Cell::Null && c != statefile::Cell::Text)
        answer = Typed::Refuses;
    }
  }
  return answer;
}

}  // namespace

const std::vector<statefile::Column>& processed_columns() {
  static const std::vector<statefile::Column> columns = statefile::column_list(kColumns);
  return columns;
}

std::shared_ptr<const statefile::Table> processed_table() {
  // A later call can return a newer table, so a caller whose answers must agree holds on to one.
  return statefile::read_table_kept(config::processed_json_path(), processed_columns());
}

Result<ProcessedEntries> ProcessedEntries::now() {
  ProcessedEntries e;
  e.table_ = processed_table();
  const auto& t = *e.table_;
  switch (t.state) {
    // A missing file is no error: the entries go on with its table, and the map comes out empty.
    case statefile::State::Missing: break;
    case statefile::State::Ok: break;
    case statefile::State::Unreadable: return Err("read processed.json: " + t.error);
    case statefile::State::Unparsable:
      // Bytes that are not UTF-8 fail the read itself; anything else the parse.
      return Err((t.not_utf8 ? "read processed.json: " : "parse processed.json: ") + t.error);
  }
  auto clusters = taxonomy::all_clusters();
  // Whatever at() and note() use besides the table must go into this text, or the kept map and
  // JSON would outlive a change to it.
  e.inputs_ = config::cfg().vault_dir;
  for (const auto& c : clusters) {
    // NUL bytes keep neighbouring names apart, and "=" tells an empty drawer name from none: id
    // "a" adds NUL a NUL, followed by "=b.md" when its drawer is "b.md".
    e.inputs_.append(1, '\0').append(c.id).append(1, '\0');
    if (c.drawer_file) e.inputs_.append("=").append(*c.drawer_file);
  }
  // The clusters are moved away only now, after the loop above has read them.
  e.drawers_ = std::make_shared<const DrawerLookup>(std::move(clusters));
  e.links_ = std::make_shared<Links>();
  return e;
}

ProcessedEntries ProcessedEntries::on_own() const {
  ProcessedEntries e = *this;
  // Table and drawers are const and stay shared; only the links' starts change during reading.
  e.links_ = std::make_shared<Links>();
  return e;
}

// Being const does not make this a pure read: it may fill the shared Links, so another thread
// needs on_own() first.
ProcessedEntry ProcessedEntries::at(size_t row) const {
  const auto& t = *table_;
  return entry_of(t.text(row, C::action), t.text(row, C::category), t.text(row, C::ts),
                  t.text(row, C::note_vault_file), t.text(row, C::note_vault_dir), *drawers_, *links_);
}

std::optional<std::string_view> ProcessedEntries::note(size_t row, std::string& link) const {
  const auto& t = *table_;
  return note_of(t.text(row, C::action), t.text(row, C::category), t.text(row, C::note_vault_file),
                 t.text(row, C::note_vault_dir), *drawers_, *links_, link);
}

Result<std::shared_ptr<const ProcessedMap>> get_processed_map() {
  auto entries = ProcessedEntries::now();
  // An error leaves before the kept map is touched, so a failed read does not replace it.
  if (!entries) return Err(entries.error());
  static statefile::Derived<ProcessedMap, statefile::Table> kept;
  return kept.get(entries->table(), entries->inputs(), [&](const statefile::Table& t) {
    ProcessedMap out;
    for (size_t row = 0; row < t.size(); ++row) out.emplace(std::string(t.id(row)), entries->at(row));
    return out;
  });
}

Result<std::shared_ptr<const std::string>> processed_map_text() {
  auto entries = ProcessedEntries::now();
  if (!entries) return Err(entries.error());
  static statefile::Derived<std::string, statefile::Table> kept;
  return kept.get(entries->table(), entries->inputs(), [&](const statefile::Table& t) {
    // The map's order: by identifier (a table holds one row per identifier).
    std::vector<uint32_t> rows(t.size());
    for (size_t row = 0; row < rows.size(); ++row) rows[row] = static_cast<uint32_t>(row);
    // Sorting row numbers leaves the table as it is. Identifiers compare byte by byte, as the
    // map's keys do: "b", "a", "C" come out as C, a, b.
    std::sort(rows.begin(), rows.end(), [&t](uint32_t a, uint32_t b) { return t.id(a) < t.id(b); });
    std::string out;
    // 200 bytes a record is only a first size; longer records make the text grow.
    out.reserve(t.size() * 200);
    // `key` comes with its comma, quotes and colon ready written, so only the value is escaped.
    auto put = [&out](const char* key, const std::optional<std::string>& v) {
      out += key;
      if (v) jsonx::append_string(out, *v);
      else out += "null";
    };
    out += '{';
    for (const uint32_t row : rows) {
      const ProcessedEntry e = entries->at(row);
      // Before the first record the text is just "{", of size 1, so the comma precedes each later
      // record only.
      if (out.size() > 1) out += ',';
      jsonx::append_string(out, t.id(row));
      out += ":{\"action\":";
      jsonx::append_string(out, e.action);
      put(",\"category\":", e.category);
      out += ",\"ts\":";
      jsonx::append_string(out, e.ts);
      put(",\"vault_file\":", e.vault_file);
      put(",\"obsidian_uri\":", e.obsidian_uri);
      out += '}';
    }
    out += '}';
    return out;
  });
}

std::optional<std::string> ProcessedDates::find(const std::string& id) const {
  if (table_) {
    const size_t row = table_->find(id);
    if (row == statefile::Table::npos) return std::nullopt;
    // table_ is set only when typed_read_of() answered Takes, which means ts is text in each row,
    // so the value can be read without a check.
    return std::string(*table_->text(row, C::ts));
  }
  auto it = typed_.find(id);
  if (it == typed_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<const ProcessedDates> processed_dates() {
  static statefile::Derived<ProcessedDates, statefile::Table> kept;
  const auto table = processed_table();
  // No inputs are passed beside the table, since dates depend on neither the clusters nor the
  // vault folder.
  return kept.get(table, [&](const statefile::Table& t) {
    ProcessedDates d;
    switch (typed_read_of(t)) {
      // Holding the shared table spares a copy of the dates.
      case Typed::Takes: d.table_ = table; break;
      // With no table and an empty typed_, find() answers absent for each identifier.
      case Typed::Refuses: break;
      case Typed::Unknown: {
        auto text = statefile::read_text(config::processed_json_path());
        if (text.state != statefile::State::Ok) break;
        if (auto m = rec::from_text<ProcessedMap>(text.text))
          for (auto& [id, e] : *m) d.typed_.emplace(id, std::move(e.ts));
        break;
      }
    }
    return d;
  });
}

}  // namespace intake
