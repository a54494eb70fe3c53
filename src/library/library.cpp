#include "library/library.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "classify/cache.hpp"
#include "config/config.hpp"
#include "intake/processed.hpp"
#include "intake/thumbs.hpp"
#include "lib/fsx.hpp"
#include "lib/json_encoded.hpp"
#include "lib/statefile.hpp"
#include "lib/utext.hpp"
#include "taxonomy/taxonomy.hpp"

namespace library {

using intake::ProcessedMap;

// A listing of more entries than this lists the image folders instead of
// probing each name.
constexpr size_t kListFolders = 64;

namespace {

json opt_text(std::optional<std::string> s) { return s ? json(std::move(*s)) : json(nullptr); }

std::optional<std::string> text_of(const json& entry, const char* key) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Unicode lower-casing; text in ASCII (most captions' words, and every
// byte offset in it) lower-cases byte by byte to the same result, without
// the round trip through UTF-16.
std::string lower_for_match(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return utext::lower(s);
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// What both commands take from the classification cache: per entry, in the
// cache's order, the three keys they read when they are text.
struct CacheRow {
  std::string id;
  std::optional<std::string> caption;
  std::string caption_lower;  // for matching
  std::optional<std::string> category;
  std::optional<std::string> added_at;
};
struct CacheView {
  std::vector<CacheRow> rows;
  std::unordered_map<std::string_view, size_t> by_id;
};

// A missing, unreadable or unparsable cache reads as empty.
CacheView cache_view_of(const statefile::Object& o) {
  CacheView v;
  if (o.state != statefile::State::Ok) return v;
  v.rows.reserve(o.value.size());
  for (auto& [id, entry] : o.value.items()) {
    CacheRow r;
    r.id = id;
    r.caption = text_of(entry, "caption");
    if (r.caption) r.caption_lower = lower_for_match(*r.caption);
    r.category = text_of(entry, "category");
    r.added_at = text_of(entry, "added_at");
    v.rows.push_back(std::move(r));
  }
  for (size_t i = 0; i < v.rows.size(); ++i) v.by_id.emplace(v.rows[i].id, i);
  return v;
}

// The dates of the processed records, from the strict typed read; any
// problem leaves none.
using DateView = std::unordered_map<std::string, std::string>;
DateView date_view_of(const std::string& text) {
  DateView v;
  auto m = rec::from_text<ProcessedMap>(text);
  if (m)
    for (auto& [id, e] : *m) v.emplace(id, std::move(e.ts));
  return v;
}

// Read as load_classify_cache reads it: a file that is missing or cannot be
// read or parsed counts as empty. Made from the process's kept read of the
// cache, so it is made again only when the file changed.
std::shared_ptr<const CacheView> cache_view() {
  static statefile::Derived<CacheView, statefile::Object> derived;
  return derived.get(statefile::read_object_kept(classify::cache_path()), cache_view_of);
}

std::shared_ptr<const DateView> date_view() {
  static statefile::Kept<DateView> kept;
  auto view = kept.get(config::processed_json_path(), "", [](std::string bytes) { return date_view_of(bytes); });
  return view ? view : std::make_shared<const DateView>();
}

}  // namespace

json SearchResult::to_json() const {
  return json{{"uuid", uuid},
              {"caption", caption},
              {"category", opt_text(category)},
              {"thumb_path", opt_text(thumb_path)},
              {"added_at", opt_text(added_at)}};
}

namespace {

// The library's rows without their images, in answer order: what the two
// views give, worked out once per pair of views.
struct LibraryPlan {
  struct Row {
    const std::string* id;
    const intake::ProcessedEntry* entry;
    std::string category;        // after the aliases
    const std::string* caption;  // null: none
  };
  std::shared_ptr<const ProcessedMap> processed;
  std::shared_ptr<const CacheView> cache;
  std::vector<Row> rows;
};

std::shared_ptr<const LibraryPlan> plan_of(std::shared_ptr<const ProcessedMap> processed,
                                           std::shared_ptr<const CacheView> cache) {
  static std::mutex mu;
  static std::shared_ptr<const LibraryPlan> kept;
  std::lock_guard<std::mutex> g(mu);
  if (kept && kept->processed == processed && kept->cache == cache) return kept;
  auto plan = std::make_shared<LibraryPlan>();
  for (const auto& [id, e] : *processed) {
    if (e.action != "accept" && e.action != "change" && e.action != "personal") continue;
    if (!e.category) continue;
    std::string category = taxonomy::canonical_id(*e.category);
    if (category == "noise") continue;
    const std::string* caption = nullptr;
    if (auto it = cache->by_id.find(id); it != cache->by_id.end()) {
      const auto& cap = cache->rows[it->second].caption;
      if (cap && !utext::is_blank(*cap)) caption = &*cap;
    }
    plan->rows.push_back({&id, &e, std::move(category), caption});
  }
  std::stable_sort(plan->rows.begin(), plan->rows.end(), [](const LibraryPlan::Row& a, const LibraryPlan::Row& b) {
    if (a.entry->ts != b.entry->ts) return a.entry->ts > b.entry->ts;
    return *a.id < *b.id;
  });
  plan->processed = std::move(processed);
  plan->cache = std::move(cache);
  kept = plan;
  return kept;
}

}  // namespace

namespace {

// An answer of list_library and what it was made from. Kept while the plan
// and the image folders' listings are the same, when no row's image needed
// a look beyond the listings: it is then the answer those would give again.
struct LibraryAnswer {
  std::shared_ptr<const LibraryPlan> plan;
  std::vector<std::shared_ptr<const void>> listings;
  std::string text;
};

std::string library_text(const LibraryPlan& plan, const intake::ThumbLookup& thumbs, bool& probed) {
  // Room for the text at once, sized by the last answer: growing a text of
  // tens of megabytes step by step copies it several times over.
  static std::atomic<size_t> last_size{0};
  std::string out;
  out.reserve(last_size.load() ? last_size.load() + 4096 : plan.rows.size() * 320);
  auto put = [&out](const char* key, const std::string* value) {
    out += key;
    if (value) jsonx::append_string(out, *value);
    else out += "null";
  };
  out += '[';
  for (const auto& r : plan.rows) {
    if (out.size() > 1) out += ',';
    const auto thumb = thumbs.find(*r.id, &probed);
    put("{\"uuid\":", r.id);
    put(",\"category\":", &r.category);
    put(",\"ts\":", &r.entry->ts);
    put(",\"caption\":", r.caption);
    put(",\"thumb_path\":", thumb ? &*thumb : nullptr);
    put(",\"vault_file\":", r.entry->vault_file ? &*r.entry->vault_file : nullptr);
    put(",\"obsidian_uri\":", r.entry->obsidian_uri ? &*r.entry->obsidian_uri : nullptr);
    out += '}';
  }
  out += ']';
  last_size = out.size();
  return out;
}

}  // namespace

Result<std::shared_ptr<const std::string>> list_library_text() {
  auto processed = intake::get_processed_map_kept();
  if (!processed) return Err(processed.error());
  const auto plan = plan_of(std::move(*processed), cache_view());
  const intake::ThumbLookup thumbs(plan->rows.size() > kListFolders);
  auto listings = thumbs.listings();

  static std::mutex mu;
  static std::shared_ptr<const LibraryAnswer> kept;
  {
    std::lock_guard<std::mutex> g(mu);
    if (kept && kept->plan == plan && !listings.empty() && kept->listings == listings)
      return std::shared_ptr<const std::string>(kept, &kept->text);
  }
  bool probed = false;
  auto answer = std::make_shared<LibraryAnswer>();
  answer->text = library_text(*plan, thumbs, probed);
  answer->plan = plan;
  answer->listings = std::move(listings);
  if (!probed && !answer->listings.empty()) {
    std::lock_guard<std::mutex> g(mu);
    kept = answer;
  }
  return std::shared_ptr<const std::string>(answer, &answer->text);
}

std::vector<SearchResult> search_screenshots(const std::string& query, uint64_t limit) {
  const std::string q = utext::lower(utext::trim(query));
  if (q.empty()) return {};
  const auto cache = cache_view();

  // Matching needs only the captions; the rest of a row is made for the
  // rows answered, which gives the same answer for far less work.
  std::vector<std::pair<size_t, const CacheRow*>> hits;
  for (const CacheRow& r : cache->rows) {
    if (!r.caption || r.caption->empty()) continue;
    const size_t at = r.caption_lower.find(q);
    if (at != std::string::npos) hits.emplace_back(at, &r);
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (hits.size() > limit) hits.resize(static_cast<size_t>(limit));

  std::shared_ptr<const DateView> dates;  // read only when a row needs its date
  const intake::ThumbLookup thumbs;
  std::vector<SearchResult> out;
  out.reserve(hits.size());
  for (const auto& [at, row] : hits) {
    SearchResult r;
    r.uuid = row->id;
    r.caption = *row->caption;
    r.category = row->category;
    r.thumb_path = thumbs.find(r.uuid);
    r.added_at = row->added_at;
    if (!r.added_at) {
      if (!dates) dates = date_view();
      if (auto d = dates->find(r.uuid); d != dates->end()) r.added_at = d->second;
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace library
