#include "library/library.hpp"

#include <algorithm>
#include <utility>

#include "classify/cache.hpp"
#include "intake/processed.hpp"
#include "intake/thumbs.hpp"
#include "lib/utext.hpp"
#include "taxonomy/taxonomy.hpp"

namespace library {

using intake::find_thumb;
using intake::get_processed_map;
using intake::ProcessedMap;
using intake::read_processed_strict;

namespace {

json opt_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

std::optional<std::string> text_of(const json& entry, const char* key) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json cache_object() {
  json c = classify::load_classify_cache();
  return c.is_object() ? c : json::object();
}

}  // namespace

json LibraryItem::to_json() const {
  return json{{"uuid", uuid},
              {"category", category},
              {"ts", ts},
              {"caption", opt_text(caption)},
              {"thumb_path", opt_text(thumb_path)},
              {"vault_file", opt_text(vault_file)},
              {"obsidian_uri", opt_text(obsidian_uri)}};
}

json SearchResult::to_json() const {
  return json{{"uuid", uuid},
              {"caption", caption},
              {"category", opt_text(category)},
              {"thumb_path", opt_text(thumb_path)},
              {"added_at", opt_text(added_at)}};
}

Result<std::vector<LibraryItem>> list_library() {
  auto processed = get_processed_map();
  if (!processed) return Err(processed.error());
  const json cache = cache_object();

  std::vector<LibraryItem> rows;
  for (const auto& [id, e] : *processed) {
    if (e.action != "accept" && e.action != "change" && e.action != "personal") continue;
    if (!e.category) continue;
    std::string category = taxonomy::canonical_id(*e.category);
    if (category == "noise") continue;
    LibraryItem item;
    item.uuid = id;
    item.category = std::move(category);
    item.ts = e.ts;
    if (auto it = cache.find(id); it != cache.end())
      if (auto cap = text_of(*it, "caption"); cap && !utext::is_blank(*cap)) item.caption = std::move(cap);
    item.thumb_path = find_thumb(id);
    item.vault_file = e.vault_file;
    item.obsidian_uri = e.obsidian_uri;
    rows.push_back(std::move(item));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const LibraryItem& a, const LibraryItem& b) {
    if (a.ts != b.ts) return a.ts > b.ts;
    return a.uuid < b.uuid;
  });
  return rows;
}

std::vector<SearchResult> search_screenshots(const std::string& query, uint64_t limit) {
  const std::string q = utext::lower(utext::trim(query));
  if (q.empty()) return {};
  const json cache = cache_object();
  const ProcessedMap processed = read_processed_strict();

  std::vector<std::pair<size_t, SearchResult>> hits;
  for (const auto& [id, entry] : cache.items()) {
    auto caption = text_of(entry, "caption");
    if (!caption || caption->empty()) continue;
    const size_t at = utext::lower(*caption).find(q);
    if (at == std::string::npos) continue;
    SearchResult r;
    r.uuid = id;
    r.caption = std::move(*caption);
    r.category = text_of(entry, "category");
    r.thumb_path = find_thumb(id);
    r.added_at = text_of(entry, "added_at");
    if (!r.added_at)
      if (auto p = processed.find(id); p != processed.end()) r.added_at = p->second.ts;
    hits.emplace_back(at, std::move(r));
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<SearchResult> out;
  for (auto& h : hits) {
    if (out.size() >= limit) break;
    out.push_back(std::move(h.second));
  }
  return out;
}

}  // namespace library
