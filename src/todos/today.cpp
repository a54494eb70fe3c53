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
std::optional<std::string> filed_on(const Table& processed, std::string_view id) {
  const size_t row = processed.find(id);
  if (row == Table::npos || processed.shape(row) != statefile::Shape::Object) return std::nullopt;
  return text_of(processed, row, intake::ProcessedColumns::ts);
}

// The date an entry without one gets: its processed record's ts, else
// today. Nothing for an entry that has its date, or when the stamp is empty.
std::optional<std::string> stamp_for(std::string_view id, bool is_object, bool dated, const Table& processed,
                                     const std::string& today) {
  if (!is_object || dated) return std::nullopt;
  std::string stamp = filed_on(processed, id).value_or(today);
  if (stamp.empty()) return std::nullopt;
  return stamp;
}

bool by_uuid(const TodoItem& a, const TodoItem& b) { return a.uuid < b.uuid; }

void cut(std::vector<TodoItem>& list) {
  if (list.size() > kCap) list.resize(kCap);
}

}  // namespace

void sort_research(std::vector<TodoItem>& list) {
  std::stable_sort(list.begin(), list.end(), [](const TodoItem& a, const TodoItem& b) {
    if (a.added_at.has_value() != b.added_at.has_value()) return a.added_at.has_value();
    if (a.added_at && *a.added_at != *b.added_at) return *a.added_at < *b.added_at;
    return a.uuid < b.uuid;
  });
}

void sort_done_research(std::vector<TodoItem>& list) {
  std::stable_sort(list.begin(), list.end(), [](const TodoItem& a, const TodoItem& b) {
    const std::string& x = a.research_done_at ? *a.research_done_at : std::string();
    const std::string& y = b.research_done_at ? *b.research_done_at : std::string();
    if (x != y) return x > y;
    return a.uuid < b.uuid;
  });
}

void sort_by_uuid(std::vector<TodoItem>& list) { std::stable_sort(list.begin(), list.end(), by_uuid); }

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
  TodayTodos out;
  for (size_t row = 0; row < cache.size(); ++row) {
    if (cache.shape(row) != statefile::Shape::Object) continue;
    const std::string_view category = cache.text(row, C::category).value_or("");
    if (cache.is_true(row, C::is_sensitive)) continue;
    // Most entries belong to no list: those are passed over before any
    // of their texts is copied.
    if (category != "media" && category != "watch" && category != "reference" && category != "tool") {
      auto t = cache.text(row, C::music_title);
      if (!t || utext::is_blank(*t)) continue;
    }
    const std::string caption = utext::trim(cache.text(row, C::caption).value_or(""));
    if (caption.empty()) continue;
    const std::string id(cache.id(row));

    TodoItem base;
    base.uuid = id;
    base.caption = caption;
    base.added_at = text_of(cache, row, C::added_at);
    base.user_note = text_of(cache, row, C::user_note);

    const auto title = text_of(cache, row, C::music_title);
    const bool song = title && !utext::trim(*title).empty();
    if (song) {
      const std::string artist = text_of(cache, row, C::music_artist).value_or("");
      TodoItem t = base;
      t.extra = (!artist.empty() && artist != "song identified") ? *title + " · " + artist : *title;
      out.music.push_back(std::move(t));
    }
    if (category == "media") {
      if (!song) out.media.push_back(base);
    } else if (category == "watch") {
      const bool dated = std::any_of(std::begin(kEventWords), std::end(kEventWords),
                                     [&](const char* w) { return caption.find(w) != std::string::npos; });
      const bool consumed = cache.is_true(row, C::listened);
      if (dated && !consumed) out.events.push_back(base);
    } else if (category == "reference") {
      auto ts = filed_on(processed, id);
      if (ts && !ts->empty() && *ts < review_cutoff) {
        TodoItem t = base;
        t.extra = "已存 " + *ts;
        out.review.push_back(std::move(t));
      }
    } else if (category == "tool") {
      if (auto r = research.find(id); r != research.end()) {
        TodoItem t = base;
        t.research_slug = r->second.slug;
        t.research_title = r->second.title;
        t.research_file_path = r->second.file_path;
        t.research_done_at = r->second.done_at;
        out.done_research.push_back(std::move(t));
      } else {
        out.research.push_back(base);
      }
    }
  }

  sort_research(out.research);
  sort_done_research(out.done_research);
  for (auto* list : {&out.music, &out.media, &out.events, &out.review}) sort_by_uuid(*list);
  // The image lookup costs file-system probes: only for the rows that stay.
  for (auto* list : {&out.research, &out.done_research, &out.music, &out.media, &out.events, &out.review}) {
    cut(*list);
    for (auto& t : *list) t.thumb_path = intake::find_thumb(t.uuid);
  }

  sort_manual(manual);
  out.manual = std::move(manual);
  return out;
}

TodayTodos get_today_todos() {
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
    return build_today_todos(*now, *processed, *research::scan_research_index(), cutoff, load_manual_todos());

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
                           *research::scan_research_index(), cutoff, load_manual_todos());
}

}  // namespace todos
