// get_today_todos: the lists behind the todo card, derived from the
// classification cache and processed.json, plus the manual todos.
#include <algorithm>

#include "classify/cache.hpp"
#include "lib/statefile.hpp"
#include "clock/clock.hpp"
#include "config/paths.hpp"
#include "intake/processed.hpp"
#include "intake/thumbs.hpp"
#include "lib/utext.hpp"
#include "todos/todos.hpp"

namespace todos {

namespace {

constexpr size_t kCap = 30;
constexpr int64_t kReviewAfterDays = 14;

// Words that make a thing to watch look like a dated event.
const char* const kEventWords[] = {"月", "日", "点", "周", "直播", "发布", "WWDC", "明天", "今晚", "下周", "本周"};

using C = classify::CacheColumns;
using statefile::Table;

std::optional<std::string> text_of(const Table& t, size_t row, size_t col) {
  auto s = t.text(row, col);
  return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
}

// The processed record's ts when the record is an object holding a text ts.
std::optional<std::string_view> filed_on(const Table& processed, std::string_view id) {
  const size_t row = processed.find(id);
  if (row == Table::npos || processed.shape(row) != statefile::Shape::Object) return std::nullopt;
  return processed.text(row, intake::ProcessedColumns::ts);
}

// The date an entry without one gets: its processed record's ts, else
// today. Nothing for an entry that has its date, or when the stamp is empty.
std::optional<std::string> stamp_for(std::string_view id, bool is_object, bool dated, const Table& processed,
                                     const std::string& today) {
  if (!is_object || dated) return std::nullopt;
  std::string stamp(filed_on(processed, id).value_or(today));
  if (stamp.empty()) return std::nullopt;
  return stamp;
}

// The orders, on the keys they compare (uuids are unique, so each is total).
bool research_first(std::optional<std::string_view> a_added, std::string_view a_uuid,
                    std::optional<std::string_view> b_added, std::string_view b_uuid) {
  if (a_added.has_value() != b_added.has_value()) return a_added.has_value();
  if (a_added && *a_added != *b_added) return *a_added < *b_added;
  return a_uuid < b_uuid;
}

bool done_research_first(std::string_view a_done, std::string_view a_uuid, std::string_view b_done,
                         std::string_view b_uuid) {
  if (a_done != b_done) return a_done > b_done;
  return a_uuid < b_uuid;
}

std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// A cache entry taken into a derived list, before the cut: its row, and for
// a researched tool shot the research document's entry. The list's items
// are made only for the entries that stay.
struct Pick {
  size_t row;
  const research::ResearchEntry* research = nullptr;
};

}  // namespace

void sort_research(std::vector<TodoItem>& list) {
  std::stable_sort(list.begin(), list.end(), [](const TodoItem& a, const TodoItem& b) {
    return research_first(view_of(a.added_at), a.uuid, view_of(b.added_at), b.uuid);
  });
}

void sort_done_research(std::vector<TodoItem>& list) {
  std::stable_sort(list.begin(), list.end(), [](const TodoItem& a, const TodoItem& b) {
    return done_research_first(view_of(a.research_done_at).value_or(""), a.uuid,
                               view_of(b.research_done_at).value_or(""), b.uuid);
  });
}

void sort_by_uuid(std::vector<TodoItem>& list) {
  std::stable_sort(list.begin(), list.end(), [](const TodoItem& a, const TodoItem& b) { return a.uuid < b.uuid; });
}

void sort_manual(std::vector<TodoItem>& list) {
  std::stable_sort(list.begin(), list.end(), [](const TodoItem& a, const TodoItem& b) {
    if (a.is_done() != b.is_done()) return !a.is_done();
    return a.added_at.value_or("") > b.added_at.value_or("");
  });
}

bool stamp_added_at(json& cache, const Table& processed, const std::string& today) {
  if (!cache.is_object()) return false;
  bool changed = false;
  for (auto& [id, entry] : cache.items()) {
    bool dated = false;
    if (entry.is_object())
      if (auto it = entry.find("added_at"); it != entry.end() && it->is_string()) dated = true;
    auto stamp = stamp_for(id, entry.is_object(), dated, processed, today);
    if (!stamp) continue;
    entry["added_at"] = std::move(*stamp);
    changed = true;
  }
  return changed;
}

TodayTodos build_today_todos(const json& cache, const json& processed, const ResearchIndex& research,
                             const std::string& review_cutoff, std::vector<TodoItem> manual) {
  return build_today_todos(Table::of_value(cache, classify::cache_columns()),
                           Table::of_value(processed, intake::processed_columns()), research, review_cutoff,
                           std::move(manual));
}

TodayTodos build_today_todos(const Table& cache, const Table& processed, const ResearchIndex& research,
                             const std::string& review_cutoff, std::vector<TodoItem> manual) {
  std::vector<Pick> research_picks, done_picks, music_picks, media_picks, event_picks, review_picks;
  for (size_t row = 0; row < cache.size(); ++row) {
    if (cache.shape(row) != statefile::Shape::Object) continue;
    const std::string_view category = cache.text(row, C::category).value_or("");
    if (cache.is_true(row, C::is_sensitive)) continue;
    const auto title = cache.text(row, C::music_title);
    const bool song = title && !utext::is_blank(*title);
    // Most entries belong to no list: those are passed over first.
    if (!song && category != "media" && category != "watch" && category != "reference" && category != "tool") continue;
    const std::string_view caption = cache.text(row, C::caption).value_or("");
    if (utext::is_blank(caption)) continue;
    if (song) music_picks.push_back({row});
    if (category == "media") {
      if (!song) media_picks.push_back({row});
    } else if (category == "watch") {
      // Trimming the caption takes no word away.
      const bool dated = std::any_of(std::begin(kEventWords), std::end(kEventWords),
                                     [&](const char* w) { return caption.find(w) != std::string_view::npos; });
      if (dated && !cache.is_true(row, C::listened)) event_picks.push_back({row});
    } else if (category == "reference") {
      auto ts = filed_on(processed, cache.id(row));
      if (ts && !ts->empty() && *ts < review_cutoff) review_picks.push_back({row});
    } else if (category == "tool") {
      if (auto r = research.find(cache.id(row)); r != research.end()) done_picks.push_back({row, &r->second});
      else research_picks.push_back({row});
    }
  }

  // Sorted and cut on their keys alone.
  auto keep = [&](std::vector<Pick>& picks, auto first) {
    std::stable_sort(picks.begin(), picks.end(), first);
    if (picks.size() > kCap) picks.resize(kCap);
  };
  keep(research_picks, [&](const Pick& a, const Pick& b) {
    return research_first(cache.text(a.row, C::added_at), cache.id(a.row), cache.text(b.row, C::added_at),
                          cache.id(b.row));
  });
  keep(done_picks, [&](const Pick& a, const Pick& b) {
    return done_research_first(a.research->done_at, cache.id(a.row), b.research->done_at, cache.id(b.row));
  });
  for (auto* picks : {&music_picks, &media_picks, &event_picks, &review_picks})
    keep(*picks, [&](const Pick& a, const Pick& b) { return cache.id(a.row) < cache.id(b.row); });

  // The image lookup costs file-system probes: only for the rows that stay,
  // through one lookup for them all.
  const intake::ThumbLookup thumbs;
  auto items = [&](const std::vector<Pick>& picks, auto&& fill) {
    std::vector<TodoItem> list;
    for (const Pick& p : picks) {
      TodoItem t;
      t.uuid = std::string(cache.id(p.row));
      t.caption = utext::trim(cache.text(p.row, C::caption).value_or(""));
      t.thumb_path = thumbs.find(t.uuid);
      t.added_at = text_of(cache, p.row, C::added_at);
      t.user_note = text_of(cache, p.row, C::user_note);
      fill(t, p);
      list.push_back(std::move(t));
    }
    return list;
  };
  auto plain = [](TodoItem&, const Pick&) {};
  TodayTodos out;
  out.research = items(research_picks, plain);
  out.done_research = items(done_picks, [](TodoItem& t, const Pick& p) {
    t.research_slug = p.research->slug;
    t.research_title = p.research->title;
    t.research_file_path = p.research->file_path;
    t.research_done_at = p.research->done_at;
  });
  out.music = items(music_picks, [&](TodoItem& t, const Pick& p) {
    const std::string title(*cache.text(p.row, C::music_title));
    const std::string artist(cache.text(p.row, C::music_artist).value_or(""));
    t.extra = (!artist.empty() && artist != "song identified") ? title + " · " + artist : title;
  });
  out.media = items(media_picks, plain);
  out.events = items(event_picks, plain);
  out.review = items(review_picks, [&](TodoItem& t, const Pick&) {
    t.extra = "已存 " + std::string(*filed_on(processed, t.uuid));
  });

  sort_manual(manual);
  out.manual = std::move(manual);
  return out;
}

Result<TodayTodos> get_today_todos() {
  auto manual = read_manual_todos();
  if (!manual) return Err(manual.error());
  const auto processed = intake::processed_table();
  const std::string today = vesk::clock::today_local();
  const std::string cutoff = vesk::clock::days_ago_local(kReviewAfterDays);

  // Most calls find every entry dated already: they list from the cache's
  // table, made again only after the file changed.
  const auto now = classify::cache_table();
  bool undated = false;
  for (size_t row = 0; row < now->size() && !undated; ++row)
    undated = stamp_for(now->id(row), now->shape(row) == statefile::Shape::Object,
                        now->cell(row, C::added_at) == statefile::Cell::Text, *processed, today)
                  .has_value();
  if (!undated)
    return build_today_todos(*now, *processed, *research::scan_research_index(), cutoff, std::move(*manual));

  // Stamp under the cache's lock so no other writer's save is lost, and
  // list from the very state that was stamped.
  json cache = json::object();
  auto stamped = classify::update_classify_cache([&](json& c) {
    bool changed = stamp_added_at(c, *processed, today);
    cache = c;
    return changed;
  });
  if (!stamped) cache = classify::load_classify_cache();

  return build_today_todos(Table::of_value(cache, classify::cache_columns()), *processed,
                           *research::scan_research_index(), cutoff, std::move(*manual));
}

}  // namespace todos
