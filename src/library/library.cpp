#include "library/library.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "classify/cache.hpp"
#include "config/config.hpp"
#include "intake/processed.hpp"
#include "intake/thumbs.hpp"
#include "lib/bigmem.hpp"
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

// What the search takes from the classification cache: its table, and the
// captions lower-cased for matching, side by side in one text.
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
// A row is two places in the tables, whose texts lie side by side: the
// plan of a large library is a small block, and its rows are written
// straight from the tables.
struct LibraryPlan {
  struct Row {
    uint32_t record;   // the record's row in the processed table
    uint32_t caption;  // the row of its caption in the cache's table, or kNone (none, or a blank one)
  };
  static constexpr uint32_t kNone = UINT32_MAX;
  std::shared_ptr<const statefile::Table> processed, cache;
  std::vector<Row> rows;
};

// A row's place in the answer in a few bytes: the first bytes of its date
// and identifier as numbers that compare as the texts do, so that sorting
// a large library compares within one small block and looks at the texts
// themselves only where those bytes are the same.
struct SortKey {
  uint64_t ts[2];  // the date's first 16 bytes, big-endian, zero-padded
  uint64_t id;     // the identifier's first 8 bytes, likewise
  uint32_t ts_len;
  LibraryPlan::Row row;

  static uint64_t bytes_at(std::string_view s, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | (at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0);
    return v;
  }
  SortKey(std::string_view ts_text, std::string_view id_text, LibraryPlan::Row r)
      : ts{bytes_at(ts_text, 0), bytes_at(ts_text, 8)},
        id(bytes_at(id_text, 0)),
        ts_len(static_cast<uint32_t>(ts_text.size())),
        row(r) {}
};

using P = intake::ProcessedColumns;

std::string_view ts_of(const statefile::Table& t, size_t record) { return t.text(record, P::ts).value_or(""); }

std::shared_ptr<const LibraryPlan> plan_of(std::shared_ptr<const statefile::Table> processed,
                                           std::shared_ptr<const statefile::Table> cache) {
  static std::mutex mu;
  static std::shared_ptr<const LibraryPlan> kept;
  std::lock_guard<std::mutex> g(mu);
  if (kept && kept->processed == processed && kept->cache == cache) return kept;
  const statefile::Table& t = *processed;
  const statefile::Table& captions = *cache;
  std::vector<SortKey> keys;
  keys.reserve(t.size());
  // The cache's entries mostly stand in the order of the records: each is
  // looked for first where the last one was found.
  size_t skew = 0;
  for (size_t record = 0; record < t.size(); ++record) {
    const auto action = t.text(record, P::action);
    if (action != "accept" && action != "change" && action != "personal") continue;
    const auto stored = t.text(record, P::category);
    if (!stored || taxonomy::canonical_id(*stored) == "noise") continue;
    const std::string_view id = t.id(record);
    LibraryPlan::Row row{static_cast<uint32_t>(record), LibraryPlan::kNone};
    if (const size_t at = captions.find(id, record + skew); at != statefile::Table::npos) {
      skew = at - record;
      const auto cap = captions.text(at, kCaption);
      if (cap && !utext::is_blank(*cap)) row.caption = static_cast<uint32_t>(at);
    }
    keys.emplace_back(ts_of(t, record), id, row);
  }
  // Newest first, then by identifier: a total order (identifiers are
  // unique), so any sort gives the one answer.
  std::sort(keys.begin(), keys.end(), [&t](const SortKey& a, const SortKey& b) {
    if (a.ts[0] != b.ts[0]) return a.ts[0] > b.ts[0];
    if (a.ts[1] != b.ts[1]) return a.ts[1] > b.ts[1];
    if (a.ts_len > 16 || b.ts_len > 16) {
      if (const int c = ts_of(t, a.row.record).compare(ts_of(t, b.row.record))) return c > 0;
    } else if (a.ts_len != b.ts_len) {
      return a.ts_len > b.ts_len;  // the shorter one is a start of the other
    }
    if (a.id != b.id) return a.id < b.id;
    return t.id(a.row.record) < t.id(b.row.record);
  });
  auto plan = std::make_shared<LibraryPlan>();
  plan->rows.reserve(keys.size());
  for (const SortKey& k : keys) plan->rows.push_back(k.row);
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

// Writes the rows [from, to) of the plan, each after a comma but the
// plan's first; `probed` is set when a row's image needed a look beyond the
// listings.
void write_rows(const LibraryPlan& plan, size_t from, size_t to, const intake::ProcessedEntries& entries,
                const intake::ThumbLookup& thumbs, std::string& out, bool& probed) {
  auto put = [&out](const char* key, std::optional<std::string_view> value) {
    out += key;
    if (value) jsonx::append_string(out, *value);
    else out += "null";
  };
  auto opt = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  const statefile::Table& t = *plan.processed;
  const statefile::Table& captions = *plan.cache;
  std::string id, link;
  // The rows stand in another order than the tables' and the image
  // folders' listings: what each row reads is asked for some rows ahead, in
  // steps that each read what the step before asked for (the table's cells,
  // then its texts, then the identifier's place in the listings' index, and
  // last the name there), so that the misses of a large library overlap
  // instead of waiting one after another.
  constexpr size_t kStep = 8;
  auto ahead = [&](size_t at, int step) {
    if (at >= to) return;
    const LibraryPlan::Row& r = plan.rows[at];
    switch (step) {
      case 0:
        t.prefetch(r.record);
        if (r.caption != LibraryPlan::kNone) captions.prefetch(r.caption);
        break;
      case 1:
        t.prefetch_texts(r.record);
        if (r.caption != LibraryPlan::kNone) captions.prefetch_texts(r.caption);
        break;
      default:
        thumbs.prefetch(t.id(r.record), step == 3);
    }
  };
  for (size_t at = from; at < to; ++at) {
    for (int step = 0; step < 4; ++step) ahead(at + (4 - step) * kStep, step);
    const LibraryPlan::Row& r = plan.rows[at];
    if (at > 0) out += ',';
    id.assign(t.id(r.record));
    const auto thumb = thumbs.find(id, &probed);
    const auto note = entries.note(r.record, link);
    put("{\"uuid\":", id);
    put(",\"category\":", taxonomy::canonical_id(*t.text(r.record, P::category)));
    put(",\"ts\":", ts_of(t, r.record));
    put(",\"caption\":", r.caption == LibraryPlan::kNone ? std::nullopt : captions.text(r.caption, kCaption));
    put(",\"thumb_path\":", opt(thumb));
    put(",\"vault_file\":", note);
    put(",\"obsidian_uri\":", note ? std::optional<std::string_view>(link) : std::nullopt);
    out += '}';
  }
}

// A library of this many rows and more is worked on in parts side by side:
// its first answer after a change (reading both state files, writing tens
// of megabytes) is then no longer bound to one core's reach into memory.
constexpr size_t kRowsPerPart = 8192;

size_t parts_for(size_t rows) {
  if (rows < 2 * kRowsPerPart) return 1;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min({rows / kRowsPerPart, cores, size_t{4}});
}

// The parts' texts, kept from one large answer to the next while the app
// is busy: made anew, every first answer after a change would fault in tens
// of megabytes of fresh pages. They go when the app falls idle.
struct PartTexts {
  std::mutex mu;
  std::vector<std::string> texts;
  bigmem::Spare spare{[this] {
    std::unique_lock<std::mutex> idle(mu, std::try_to_lock);
    if (idle) std::vector<std::string>().swap(texts);
  }};
};

PartTexts& part_texts() {
  static PartTexts texts;
  return texts;
}

std::string library_text(const LibraryPlan& plan, const intake::ProcessedEntries& entries,
                         const intake::ThumbLookup& thumbs, bool& probed) {
  // Room for the text at once, sized by the last answer's bytes per row
  // (the first time, by a guess on the large side: room not written to is
  // never touched): growing a text of tens of megabytes copies it into
  // fresh memory, page by page.
  static std::atomic<size_t> per_row{512};
  const size_t n = plan.rows.size();
  std::string out;
  out.reserve(n * per_row.load() + 4096);
  out += '[';
  const size_t parts = parts_for(n);
  if (parts == 1) {
    write_rows(plan, 0, n, entries, thumbs, out, probed);
  } else {
    // The first part is written into the answer itself, the others each
    // into a text of their own, joined on in order.
    PartTexts& kept = part_texts();
    std::unique_lock<std::mutex> mine(kept.mu, std::try_to_lock);
    std::vector<std::string> own;
    std::vector<std::string>& texts = mine ? kept.texts : own;
    if (texts.size() < parts - 1) texts.resize(parts - 1);
    std::unique_ptr<bool[]> part_probed(new bool[parts - 1]());
    std::vector<std::future<void>> running;
    for (size_t k = 1; k < parts; ++k) {
      running.push_back(std::async(std::launch::async, [&, k] {
        const size_t from = n * k / parts, to = n * (k + 1) / parts;
        std::string& text = texts[k - 1];
        text.clear();
        text.reserve((to - from) * per_row.load() + 4096);
        write_rows(plan, from, to, entries.on_own(), thumbs, text, part_probed[k - 1]);
      }));
    }
    write_rows(plan, 0, n / parts, entries, thumbs, out, probed);
    for (auto& r : running) r.get();
    for (size_t k = 1; k < parts; ++k) {
      out += texts[k - 1];
      probed = probed || part_probed[k - 1];
    }
  }
  out += ']';
  if (n) per_row = out.size() / n + 16;
  return out;
}

}  // namespace

Result<std::shared_ptr<const std::string>> list_library_text() {
  // The cache of a library large enough to be written in parts is read
  // beside its records (a first call after a change reads both files anew).
  // Its captions are taken as they stand: the library lower-cases none.
  static std::atomic<size_t> last_rows{0};
  std::future<std::shared_ptr<const statefile::Table>> cache;
  if (parts_for(last_rows.load()) > 1) cache = std::async(std::launch::async, classify::cache_table);
  auto entries = intake::ProcessedEntries::now();
  if (!entries) return Err(entries.error());
  const auto plan = plan_of(entries->table(), cache.valid() ? cache.get() : classify::cache_table());
  last_rows = plan->rows.size();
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
