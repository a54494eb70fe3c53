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
#include "lib/statefile_table.hpp"
#include "lib/utext.hpp"
#include "taxonomy/taxonomy.hpp"

namespace library {


// A listing of more entries than this lists the image folders instead of
// probing each name.
constexpr size_t kListFolders = 64;

namespace {

json opt_text(std::optional<std::string> s) { return s ? json(std::move(*s)) : json(nullptr); }

// What both commands take from the classification cache: its table, and
// the captions lower-cased for matching, side by side in one text.
constexpr size_t kCaption = classify::CacheColumns::caption;
constexpr size_t kCategory = classify::CacheColumns::category;
constexpr size_t kAddedAt = classify::CacheColumns::added_at;
struct CacheView {
  std::shared_ptr<const statefile::Table> table;
  std::string lowered;
  std::vector<uint32_t> lowered_at;  // per row, then the end

  std::string_view lower(size_t row) const {
    return std::string_view(lowered).substr(lowered_at[row], lowered_at[row + 1] - lowered_at[row]);
  }
  std::optional<std::string> text(size_t row, size_t col) const {
    auto t = table->text(row, col);
    return t ? std::optional<std::string>(std::string(*t)) : std::nullopt;
  }
};

// A missing, unreadable or unparsable cache reads as empty (its table has
// no rows).
CacheView cache_view_of(const std::shared_ptr<const statefile::Table>& table) {
  CacheView v;
  v.table = table;
  v.lowered_at.reserve(table->size() + 1);
  // Room for every caption at once (lower-casing seldom changes a length):
  // growing a text of megabytes step by step faults in each copy anew.
  size_t room = 0;
  for (size_t row = 0; row < table->size(); ++row) room += table->text(row, kCaption).value_or("").size();
  v.lowered.reserve(room + room / 8);
  for (size_t row = 0; row < table->size(); ++row) {
    v.lowered_at.push_back(static_cast<uint32_t>(v.lowered.size()));
    if (auto caption = table->text(row, kCaption)) {
      if (caption->empty()) continue;
      const size_t at = v.lowered.size();
      v.lowered.append(*caption);
      // Unicode lower-casing; text in ASCII (most captions' words, and
      // every byte offset in it) lower-cases byte by byte to the same
      // result, without the round trip through UTF-16.
      bool ascii = true;
      for (size_t i = at; i < v.lowered.size(); ++i) {
        char& c = v.lowered[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
          ascii = false;
          break;
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (!ascii) {
        v.lowered.resize(at);
        v.lowered.append(utext::lower(*caption));
      }
    }
  }
  v.lowered_at.push_back(static_cast<uint32_t>(v.lowered.size()));
  return v;
}

// Read as load_classify_cache reads it: a file that is missing or cannot be
// read or parsed counts as empty. Made from the process's kept read of the
// cache, so it is made again only when the file changed.
std::shared_ptr<const CacheView> cache_view() {
  static statefile::Derived<CacheView, statefile::Table> derived;
  const auto table = classify::cache_table();
  return derived.get(table, [&](const statefile::Table&) { return cache_view_of(table); });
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

// The library's rows without their images, in answer order: what the
// processed records' table and the cache give, worked out once per pair.
// Rows name their record by its place in the table, whose texts lie side by
// side: sorting a large library reads one block, not one record here and
// another there.
struct LibraryPlan {
  struct Row {
    size_t record;  // the record's row in the processed table
    std::string_view id, ts;
    std::string category;  // after the aliases
    std::optional<std::string_view> caption;
  };
  std::shared_ptr<const statefile::Table> processed;
  std::shared_ptr<const CacheView> cache;
  std::vector<Row> rows;
};

std::shared_ptr<const LibraryPlan> plan_of(std::shared_ptr<const statefile::Table> processed,
                                           std::shared_ptr<const CacheView> cache) {
  using P = intake::ProcessedColumns;
  static std::mutex mu;
  static std::shared_ptr<const LibraryPlan> kept;
  std::lock_guard<std::mutex> g(mu);
  if (kept && kept->processed == processed && kept->cache == cache) return kept;
  auto plan = std::make_shared<LibraryPlan>();
  const statefile::Table& t = *processed;
  plan->rows.reserve(t.size());
  for (size_t record = 0; record < t.size(); ++record) {
    const auto action = t.text(record, P::action);
    if (action != "accept" && action != "change" && action != "personal") continue;
    const auto stored = t.text(record, P::category);
    if (!stored) continue;
    std::string category = taxonomy::canonical_id(*stored);
    if (category == "noise") continue;
    const std::string_view id = t.id(record);
    std::optional<std::string_view> caption;
    if (const size_t row = cache->table->find(id); row != statefile::Table::npos) {
      const auto cap = cache->table->text(row, kCaption);
      if (cap && !utext::is_blank(*cap)) caption = cap;
    }
    plan->rows.push_back({record, id, t.text(record, P::ts).value_or(""), std::move(category), caption});
  }
  std::stable_sort(plan->rows.begin(), plan->rows.end(), [](const LibraryPlan::Row& a, const LibraryPlan::Row& b) {
    if (a.ts != b.ts) return a.ts > b.ts;
    return a.id < b.id;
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
  std::string inputs;  // the entries' other inputs
  std::vector<std::shared_ptr<const void>> listings;
  std::string text;
};

std::string library_text(const LibraryPlan& plan, const intake::ProcessedEntries& entries,
                         const intake::ThumbLookup& thumbs, bool& probed) {
  // Room for the text at once, sized by the last answer: growing a text of
  // tens of megabytes step by step copies it several times over.
  static std::atomic<size_t> last_size{0};
  std::string out;
  out.reserve(last_size.load() ? last_size.load() + 4096 : plan.rows.size() * 320);
  auto put = [&out](const char* key, std::optional<std::string_view> value) {
    out += key;
    if (value) jsonx::append_string(out, *value);
    else out += "null";
  };
  auto opt = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  out += '[';
  std::string id;
  for (const auto& r : plan.rows) {
    if (out.size() > 1) out += ',';
    const intake::ProcessedEntry e = entries.at(r.record);
    id.assign(r.id);
    const auto thumb = thumbs.find(id, &probed);
    put("{\"uuid\":", r.id);
    put(",\"category\":", r.category);
    put(",\"ts\":", r.ts);
    put(",\"caption\":", r.caption);
    put(",\"thumb_path\":", opt(thumb));
    put(",\"vault_file\":", opt(e.vault_file));
    put(",\"obsidian_uri\":", opt(e.obsidian_uri));
    out += '}';
  }
  out += ']';
  last_size = out.size();
  return out;
}

}  // namespace

Result<std::shared_ptr<const std::string>> list_library_text() {
  auto entries = intake::ProcessedEntries::now();
  if (!entries) return Err(entries.error());
  const auto plan = plan_of(entries->table(), cache_view());
  const intake::ThumbLookup thumbs(plan->rows.size() > kListFolders);
  auto listings = thumbs.listings();

  static std::mutex mu;
  static std::shared_ptr<const LibraryAnswer> kept;
  {
    std::lock_guard<std::mutex> g(mu);
    if (kept && kept->plan == plan && kept->inputs == entries->inputs() && !listings.empty() &&
        kept->listings == listings)
      return std::shared_ptr<const std::string>(kept, &kept->text);
  }
  bool probed = false;
  auto answer = std::make_shared<LibraryAnswer>();
  answer->text = library_text(*plan, *entries, thumbs, probed);
  answer->plan = plan;
  answer->inputs = entries->inputs();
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
  std::vector<std::pair<size_t, size_t>> hits;  // where the query stands, the row
  for (size_t row = 0; row < cache->table->size(); ++row) {
    const std::string_view lower = cache->lower(row);
    if (lower.empty()) continue;  // no caption, or an empty one
    const size_t at = lower.find(q);
    if (at != std::string::npos) hits.emplace_back(at, row);
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (hits.size() > limit) hits.resize(static_cast<size_t>(limit));

  std::shared_ptr<const intake::ProcessedDates> dates;  // read only when a row needs its date
  const intake::ThumbLookup thumbs;
  std::vector<SearchResult> out;
  out.reserve(hits.size());
  for (const auto& [at, row] : hits) {
    SearchResult r;
    const statefile::Table& table = *cache->table;
    r.uuid = std::string(table.id(row));
    r.caption = std::string(*table.text(row, kCaption));
    r.category = cache->text(row, kCategory);
    r.thumb_path = thumbs.find(r.uuid);
    r.added_at = cache->text(row, kAddedAt);
    if (!r.added_at) {
      if (!dates) dates = intake::processed_dates();
      r.added_at = dates->find(r.uuid);
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace library
