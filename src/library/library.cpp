#include "library/library.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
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
#include "lib/statefile.hpp"
#include "lib/utext.hpp"
#include "taxonomy/taxonomy.hpp"

namespace library {

using intake::get_processed_map;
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
CacheView cache_view_of(statefile::Text text) {
  CacheView v;
  auto o = statefile::object_of(std::move(text));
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

// A file's view kept from one call to the next while the file stays the
// same, so that a call re-reads and re-parses only what changed: the
// palette searches as the user types, over a cache of many megabytes.
//
// A file counts as unchanged without being read when its identity, size and
// times are those of the last read and those times lie two seconds or more
// in the past (a change within the clock tick of an earlier one could leave
// the times as they were; a file that recent is read). Otherwise it is read
// and counts as unchanged when its bytes are.
template <class View>
class Kept {
 public:
  // `extra`: anything else the view is made from. `build(bytes)` makes the
  // view (and may take the bytes over); `keep()` false after a build: the
  // view is answered once and not kept. Null when the file cannot be read.
  template <class Build, class Keep = bool (*)()>
  std::shared_ptr<const View> get(const std::string& path, const std::string& extra, Build&& build,
                                  Keep keep = [] { return true; }) {
    struct stat st;
    const bool stated = ::stat(path.c_str(), &st) == 0;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (view_ && stated && settled(st) && same_file(st) && extra_ == extra) return view_;
    }
    auto bytes = fsx::read_file(path);
    if (!bytes) return nullptr;
    const size_t size = bytes->size();
    const size_t hash = std::hash<std::string_view>{}(*bytes);
    std::lock_guard<std::mutex> g(mu_);
    if (!view_ || size_ != size || hash_ != hash || extra_ != extra) {
      auto view = std::make_shared<const View>(build(std::move(*bytes)));
      if (!keep()) return view;
      view_ = std::move(view);
      size_ = size;
      hash_ = hash;
      extra_ = extra;
    }
    // The look taken before reading: a change after it shows as new times.
    stat_ = st;
    stated_ = stated;
    return view_;
  }

 private:
  static bool settled(const struct stat& st) {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) >= 2;
  }
  bool same_file(const struct stat& st) const {
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return stated_ && st.st_dev == stat_.st_dev && st.st_ino == stat_.st_ino && st.st_size == stat_.st_size &&
           same(st.st_mtim, stat_.st_mtim) && same(st.st_ctim, stat_.st_ctim);
  }

  std::mutex mu_;
  std::shared_ptr<const View> view_;
  size_t size_ = 0;
  size_t hash_ = 0;
  std::string extra_;
  struct stat stat_ {};
  bool stated_ = false;
};

// Read as load_classify_cache reads it: a file that is missing or cannot be
// read or parsed counts as empty.
std::shared_ptr<const CacheView> cache_view() {
  static Kept<CacheView> kept;
  auto view = kept.get(classify::cache_path(), "",
                       [](std::string bytes) { return cache_view_of(statefile::checked(std::move(bytes))); });
  return view ? view : std::make_shared<const CacheView>();
}

// The processed map as get_processed_map makes it, kept while everything
// it is made from stays the same: processed.json, the clusters' drawer
// notes and the vault's folder (for the links of records without one of
// their own). Errors are never kept.
Result<std::shared_ptr<const ProcessedMap>> processed_view() {
  static Kept<ProcessedMap> kept;
  std::string inputs = config::cfg().vault_dir;
  for (const auto& c : taxonomy::all_clusters()) {
    inputs.append(1, '\0').append(c.id).append(1, '\0');
    if (c.drawer_file) inputs.append("=").append(*c.drawer_file);
  }
  std::optional<std::string> error;
  auto view = kept.get(
      config::processed_json_path(), inputs,
      [&](std::string) {
        auto m = get_processed_map();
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

std::shared_ptr<const DateView> date_view() {
  static Kept<DateView> kept;
  auto view = kept.get(config::processed_json_path(), "", [](std::string bytes) { return date_view_of(bytes); });
  return view ? view : std::make_shared<const DateView>();
}

}  // namespace

json LibraryItem::to_json() && {
  // Key by key rather than from a list: a whole library is thousands of
  // rows, and this is several times quicker.
  json o = json::object();
  o["uuid"] = std::move(uuid);
  o["category"] = std::move(category);
  o["ts"] = std::move(ts);
  o["caption"] = opt_text(std::move(caption));
  o["thumb_path"] = opt_text(std::move(thumb_path));
  o["vault_file"] = opt_text(std::move(vault_file));
  o["obsidian_uri"] = opt_text(std::move(obsidian_uri));
  return o;
}

json LibraryItem::to_json() const& { return LibraryItem(*this).to_json(); }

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

Result<std::vector<LibraryItem>> list_library() {
  auto processed = processed_view();
  if (!processed) return Err(processed.error());
  const auto plan = plan_of(std::move(*processed), cache_view());
  const intake::ThumbLookup thumbs(plan->rows.size() > kListFolders);
  std::vector<LibraryItem> rows;
  rows.reserve(plan->rows.size());
  for (const auto& r : plan->rows) {
    LibraryItem item;
    item.uuid = *r.id;
    item.category = r.category;
    item.ts = r.entry->ts;
    if (r.caption) item.caption = *r.caption;
    item.thumb_path = thumbs.find(*r.id);
    item.vault_file = r.entry->vault_file;
    item.obsidian_uri = r.entry->obsidian_uri;
    rows.push_back(std::move(item));
  }
  return rows;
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
