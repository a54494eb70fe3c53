/*
 * Finds the image file of a screenshot and turns processed.json into entries, in a lenient and a
 * strict way. The lenient reading takes each record as raw JSON, picks its fields out one at a
 * time and then derives the note file and link where it can. The strict one parses straight into
 * entries and derives nothing. Both read the file anew on each call, and no state is kept between
 * calls.
 */
#include "library/processed.hpp"

#include <sys/stat.h>

#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/url.hpp"
#include "photos/cache_dir.hpp"
#include "photos/text.hpp"
#include "taxonomy/taxonomy.hpp"

namespace library {

namespace {

json opt_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// A missing path, a value that is not a string and a record that is not an object all read as
// absent. The contains check has to come first, because at() throws on a path that does not
// resolve.
std::optional<std::string> text_at(const json& v, const json::json_pointer& p) {
  if (!v.is_object() || !v.contains(p)) return std::nullopt;
  const json& x = v.at(p);
  if (!x.is_string()) return std::nullopt;
  return x.get<std::string>();
}

std::string obsidian_link(std::string_view vault, std::string_view file) {
  return "obsidian://open?vault=" + url_encode(vault) + "&file=" + url_encode(file);
}

}  // namespace

ProcessedEntry ProcessedEntry::read_record(rec::In& in) {
  using E = ProcessedEntry;
  return rec::read_struct<E>(in, "ProcessedEntry",
                             {rec::field_required("action", &E::action), rec::field_keep("category", &E::category),
                              rec::field_required("ts", &E::ts), rec::field_keep("vault_file", &E::vault_file),
                              rec::field_keep("obsidian_uri", &E::obsidian_uri)});
}

json ProcessedEntry::to_json() const {
  return json{{"action", action},
              {"category", opt_text(category)},
              {"ts", ts},
              {"vault_file", opt_text(vault_file)},
              {"obsidian_uri", opt_text(obsidian_uri)}};
}

std::optional<std::string> find_thumb(const std::string& uuid) {
  const config::AppConfig c = config::cfg();
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> places = {
      {c.vault_dir + "/attachments", {"jpeg", "jpg", "png"}},
      {c.digest_root + "/inbox", {"jpeg", "jpg", "png"}},
      {c.digest_root + "/processed", {"jpeg", "jpg", "png"}},
      {config::imports_dir(), {"png", "jpg", "jpeg", "webp", "gif"}},
      {photos::photos_cache_dir(), {"png", "jpg", "jpeg", "heic"}},
  };
  // Folder order outranks extension order: X.png in attachments is answered before X.jpeg in the
  // inbox.
  for (const auto& [folder, exts] : places) {
    for (auto ext : exts) {
      std::string path = folder + "/" + uuid + "." + std::string(ext);
      struct stat st;
      if (::stat(path.c_str(), &st) == 0) return path;
    }
  }
  return std::nullopt;
}

Result<ProcessedMap> get_processed_map() {
  const std::string path = config::processed_json_path();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ProcessedMap{};
  auto text = fsx::read_file(path);
  if (!text) return Err("read processed.json: " + text.error());
  // Values stay raw JSON here, so one odd record cannot fail the whole map.
  auto raw = rec::from_text<std::map<std::string, json>>(*text);
  if (!raw) return Err("parse processed.json: " + raw.error());

  static const json::json_pointer kVaultFile("/note_ref/vault_file");
  static const json::json_pointer kVaultDir("/note_ref/vault_dir");
  ProcessedMap out;
  for (const auto& [id, v] : *raw) {
    ProcessedEntry e;
    e.action = text_at(v, json::json_pointer("/action")).value_or("");
    e.category = text_at(v, json::json_pointer("/category"));
    e.ts = text_at(v, json::json_pointer("/ts")).value_or("");
    e.vault_file = text_at(v, kVaultFile);
    // Needs action and category filled in above. An accepted record whose category is null gets
    // neither a file nor a link.
    if (!e.vault_file && (e.action == "accept" || e.action == "change") && e.category)
      e.vault_file = taxonomy::drawer_rel(*e.category);
    if (e.vault_file) {
      // The link names the vault recorded with the note, so it keeps pointing there after the
      // configured vault changes: a vault_dir of "/a/Old" gives "Old".
      auto dir = text_at(v, kVaultDir);
      auto name = dir ? config::last_component(*dir) : std::nullopt;
      e.obsidian_uri = obsidian_link(photos::utf8_lossy(name ? *name : config::vault_name()), *e.vault_file);
    }
    out.emplace(id, std::move(e));
  }
  return out;
}

// Callers cannot tell a failed read from an empty file, so an empty result does not prove there
// are no records.
ProcessedMap read_processed_strict() {
  auto text = fsx::read_file(config::processed_json_path());
  if (!text) return {};
  auto m = rec::from_text<ProcessedMap>(*text);
  return m ? std::move(*m) : ProcessedMap{};
}

}  // namespace library
