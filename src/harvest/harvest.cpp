/*
 * One pass over the classification cache sorts entries into a vector per card, looking up the
 * processed records for vault links and the attachments folder for images; a separate scan of the
 * vault's plan files yields the research list. The vectors are then sorted, cut to a fixed length
 * and turned into JSON, and counts over the processed records come last. The answer has no error
 * channel: data of the wrong shape makes the lists shorter instead.
 */
#include "harvest/harvest.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "classify/cache.hpp"
#include "clock/clock.hpp"
#include "config/config.hpp"
#include "intake/processed.hpp"
#include "intake/thumbs.hpp"
#include "lib/fsx.hpp"
#include "lib/statefile.hpp"
#include "lib/utext.hpp"
#include "providers/text.hpp"

namespace harvest {

namespace fs = std::filesystem;
using providers::text::char_count;
using providers::text::first_chars;

namespace {

// ASCII only and independent of the locale. It can take any byte of a multi-byte character,
// whereas std::isdigit must not be given a negative char.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// An absent value becomes JSON null, so the key stays in the object instead of disappearing.
json opt(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// Null when obj is no object, the key is missing or the value is no string, so loosely typed
// records can be read without a throw. The pointer aims into obj and is good only while obj lives
// unchanged.
const std::string* text_at(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The processed records, read leniently: the lists only ask whether a record
// exists and for its link, the counts for action, category and date.
json load_processed() {
  // Any state but Ok becomes an empty object: the cards still come up, but the counts are zero,
  // in_vault is false and the knowledge list, which needs a link, stays empty.
  auto f = statefile::read_object(config::processed_json_path());
  return f.state == statefile::State::Ok ? std::move(f.value) : json::object();
}

// The record's own link when it carries one (the outside pipeline writes
// them); the built-in applier's records carry none, so theirs is derived
// from the note they point at, as the library view does.
std::optional<std::string> vault_link(const json& processed, const std::string& uuid,
                                      const intake::DrawerLookup& drawers) {
  auto it = processed.find(uuid);
  if (it == processed.end()) return std::nullopt;
  if (const std::string* uri = text_at(*it, "obsidian_uri")) return *uri;
  return intake::processed_entry_of(*it, drawers).obsidian_uri;
}

// in_vault says that a processed record exists under the uuid, not that a link to a note was
// found.
struct Music {
  std::string uuid, title;
  std::optional<std::string> artist;
  bool in_vault = false;
  json to_json() const { return {{"uuid", uuid}, {"title", title}, {"artist", opt(artist)}, {"in_vault", in_vault}}; }
};
// mtime is in seconds since the epoch; 0 means unknown and sorts last, since the newest plans come
// first.
struct Research {
  std::string uuid, title, summary;
  std::optional<std::string> obsidian_uri;
  uint64_t mtime = 0;
  json to_json() const {
    return {{"uuid", uuid}, {"title", title}, {"summary", summary}, {"obsidian_uri", opt(obsidian_uri)}, {"mtime", mtime}};
  }
};
struct Picture {  // inspiration and media
  std::string uuid, image_path, caption;
  std::optional<std::string> obsidian_uri;
  json to_json() const {
    return {{"uuid", uuid}, {"image_path", image_path}, {"caption", caption}, {"obsidian_uri", opt(obsidian_uri)}};
  }
};
// The link is a plain string here because an entry without one is not listed at all.
struct Knowledge {
  std::string uuid, caption, obsidian_uri;
  json to_json() const { return {{"uuid", uuid}, {"caption", caption}, {"obsidian_uri", obsidian_uri}}; }
};
// ticker is null when extract_ticker finds nothing in the caption; the entry is listed all the
// same.
struct Stock {
  std::string uuid, caption;
  std::optional<std::string> ticker;
  json to_json() const { return {{"uuid", uuid}, {"caption", caption}, {"ticker", opt(ticker)}}; }
};
// dated steers the order, and so which events survive the cut, but is not part of the JSON.
struct Event {
  std::string uuid, caption;
  bool dated = false;
  json to_json() const { return {{"uuid", uuid}, {"caption", caption}}; }
};
// image_path may be null, unlike in Picture and Portfolio: a book without a thumbnail is still
// shown.
struct Book {
  std::string uuid;
  std::optional<std::string> image_path;
  std::string caption;
  std::optional<std::string> status;
  json to_json() const {
    return {{"uuid", uuid}, {"image_path", opt(image_path)}, {"caption", caption}, {"status", opt(status)}};
  }
};
struct Portfolio {
  std::string uuid, image_path, caption;
  json to_json() const { return {{"uuid", uuid}, {"image_path", image_path}, {"caption", caption}}; }
};

// Sorting comes before the cut, so the first `cap` items by `less` are the ones kept. Items that
// compare equal stay in the order they were collected.
template <class T, class Less>
json sorted_capped(std::vector<T> items, Less less, size_t cap) {
  std::stable_sort(items.begin(), items.end(), less);
  if (items.size() > cap) items.resize(cap);
  json out = json::array();
  for (const auto& i : items) out.push_back(i.to_json());
  return out;
}

// Ordering by identifier makes the choice of survivors independent of the cache's key order.
template <class T>
json by_uuid(std::vector<T> items, size_t cap) {
  return sorted_capped(std::move(items), [](const T& a, const T& b) { return a.uuid < b.uuid; }, cap);
}

// Matched as plain substrings of the UTF-8 text, so a word also counts inside a longer one, and
// WWDC must be in capitals.
constexpr std::array<std::string_view, 11> kDateWords = {"月", "日", "点", "周", "直播", "发布",
                                                         "WWDC", "明天", "今晚", "下周", "本周"};

bool is_dated(const std::string& caption) {
  return std::any_of(kDateWords.begin(), kDateWords.end(),
                     [&](std::string_view w) { return caption.find(w) != std::string::npos; });
}

// ---- Research plans -------------------------------------------------------

std::vector<std::string> split_lines(std::string_view text) {
  // The loop condition lets start equal the size, so a final line break yields one more, empty
  // line: "a\n" gives "a" and "". Empty text gives a single empty line.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// An empty field means nothing was found; scan_plans then looks for a title elsewhere.
struct PlanText {
  std::string title;
  std::string summary;
  std::string uuid;  // the front matter's identifier, decoded; empty when none
};

// Reads title and uuid from the front matter, then takes the first body line that is not blank, a
// heading or a rule as the summary. The body starts after the front matter only if a closing ---
// is found; without one the whole text is searched, and any title or uuid already read is kept.
PlanText read_plan(std::string_view text) {
  PlanText p;
  std::string_view body = text;
  size_t first_end = 0;
  // Length of the opening line including its line break; 0 doubles as the sign that there is no
  // front matter.
  if (text.rfind("---\n", 0) == 0) first_end = 4;
  else if (text.rfind("---\r\n", 0) == 0) first_end = 5;
  if (first_end) {
    size_t pos = first_end;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      const size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
      const std::string line = utext::trim(text.substr(pos, next - pos));
      pos = next;
      if (line == "---") {
        body = text.substr(pos);
        break;
      }
      if (line.rfind("uuid:", 0) == 0) {
        const std::string v = utext::trim(std::string_view(line).substr(5));
        // A value that opens with a quote is decoded as JSON, which resolves its escapes. If that
        // fails, or without a quote, the raw text is taken. A later uuid line replaces an earlier
        // one.
        auto quoted = v.rfind('"', 0) == 0 ? jsonx::parse(v) : std::nullopt;
        p.uuid = quoted && quoted->is_string() ? quoted->get<std::string>() : v;
      }
      if (line.rfind("title:", 0) == 0) {
        std::string v = utext::trim(std::string_view(line).substr(6));
        // Strips the outer quotes without decoding escapes: for "Plan" in quotes b is 1 and the
        // last other character is at 4, so substr(1, 4) gives Plan. A value of quotes alone leaves
        // the title as it was.
        const size_t b = v.find_first_not_of('"');
        v = b == std::string::npos ? "" : v.substr(b, v.find_last_not_of('"') - b + 1);
        if (!v.empty()) p.title = std::move(v);
      }
    }
  }
  for (const auto& raw : split_lines(body)) {
    std::string line = utext::trim(raw);
    if (line.empty() || line[0] == '#' || line == "---") continue;
    // Removes bold markers pair by pair until none is left, so a **b** c becomes a b c; a single
    // asterisk stays.
    for (size_t at; (at = line.find("**")) != std::string::npos;) line.erase(at, 2);
    p.summary = first_chars(line, 110);
    break;
  }
  return p;
}

// Turns the .md files of the plans folder into research items, uncapped and in listing order. A
// folder that cannot be listed gives an empty result, and a file that cannot be read or is not
// valid UTF-8 is skipped without failing the rest.
std::vector<Research> scan_plans(const std::string& vault_dir, const json& cache, const json& processed,
                                 const intake::DrawerLookup& drawers) {
  std::vector<Research> out;
  // Plans reached through a link leading out of the vault are left out.
  auto listed = fsx::list_within(vault_dir, vault_dir + "/.plans");
  if (!listed) return out;
  for (const auto& entry : *listed) {
    const fs::path path(entry.path);
    if (path.extension() != ".md") continue;
    std::string uuid = path.stem().string();
    // JSON text has to be UTF-8, so a file name that is not cannot serve as an identifier; the
    // plan itself is still read.
    if (!fsx::valid_utf8(uuid)) uuid.clear();
    auto text = fsx::read_within(vault_dir, entry.path, fsx::kMaxShownBytes);
    if (!text || !fsx::valid_utf8(*text)) continue;
    PlanText plan = read_plan(*text);
    // A plan's file is named by its identifier made one safe component; the
    // identifier itself (a photo-library "<UUID>/L0/001") is in its front
    // matter, taken only when it names this very file.
    if (!plan.uuid.empty() && plan.uuid != uuid && fsx::safe_component(plan.uuid) == uuid) uuid = plan.uuid;
    Research r;
    r.uuid = uuid;
    r.summary = std::move(plan.summary);
    r.title = std::move(plan.title);
    // The title falls back from the front matter to the cached caption, then to the start of the
    // summary. A plan with none of these is left out, as its card would have no heading.
    if (r.title.empty()) {
      auto c = cache.find(uuid);
      if (c != cache.end())
        if (const std::string* cap = text_at(*c, "caption")) r.title = utext::trim(*cap);
    }
    if (r.title.empty()) r.title = first_chars(r.summary, 24);
    if (r.title.empty()) continue;
    struct stat st {};
    // The check for a positive time matters: a negative one cast to unsigned would become huge and
    // sort as the newest plan.
    if (::stat(path.c_str(), &st) == 0 && st.st_mtime > 0) r.mtime = static_cast<uint64_t>(st.st_mtime);
    r.obsidian_uri = vault_link(processed, uuid, drawers);
    out.push_back(std::move(r));
  }
  return out;
}

// ---- Counts ---------------------------------------------------------------

json stats_of(const json& processed) {
  // ts is compared with the cutoff as text, which works as a comparison of times only while both
  // use the same sortable layout.
  const std::string cutoff = vesk::clock::days_ago_local(7);
  uint64_t total = 0, week = 0;
  std::map<std::string, uint64_t> counts;
  for (const auto& [id, rec] : processed.items()) {
    const std::string* action = text_at(rec, "action");
    // A prefix test: records whose action begins with "delete" are left out of all the counts. A
    // record without an action text is counted.
    if (action && action->rfind("delete", 0) == 0) continue;
    ++total;
    if (const std::string* cat = text_at(rec, "category")) ++counts[*cat];
    if (const std::string* ts = text_at(rec, "ts"); ts && *ts >= cutoff) ++week;
  }
  // Ties go to the name that sorts first, so the answer does not depend on
  // the file's key order.
  std::optional<std::string> top;
  uint64_t top_count = 0;
  // The map runs in name order and the comparison is strict, so with book 3 and media 3 book stays
  // on top. Without any category the name is null and the count 0.
  for (const auto& [cat, n] : counts)
    if (n > top_count) top = cat, top_count = n;
  return {{"total", total}, {"week", week}, {"top_category", opt(top)}, {"top_count", top_count}};
}

}  // namespace

// Digits win even when capitals come earlier: "ABC 123456" gives 123456. Seven digits in a row
// give no code, because each six-digit window inside them has a digit as neighbour.
std::optional<std::string> extract_ticker(std::string_view text) {
  if (text.size() >= 6) {
    for (size_t i = 0; i + 6 <= text.size(); ++i) {
      if (!std::all_of(text.begin() + i, text.begin() + i + 6, is_digit)) continue;
      if (i > 0 && is_digit(text[i - 1])) continue;
      if (i + 6 < text.size() && is_digit(text[i + 6])) continue;
      return std::string(text.substr(i, 6));
    }
  }
  static const std::set<std::string_view> stop = {"AI",  "PE",  "PB",  "OS",  "PC",  "TV",  "MV",  "PR",
                                                  "UX",  "UI",  "VR",  "AR",  "ML",  "USD", "CNY", "ETF",
                                                  "GPU", "CPU", "USA", "KOL", "API", "SDK", "USDC"};
  // Bytes of multi-byte characters are never ASCII capitals, so walking bytes
  // ends runs exactly where walking characters would.
  size_t run_start = 0, run_len = 0;
  // i goes one past the end so that a run of capitals reaching the end of the text is closed and
  // judged like the others.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && is_upper(text[i])) {
      if (run_len++ == 0) run_start = i;
      continue;
    }
    // A run is judged whole, never cut: ABCDEF has six capitals and is passed over. In "AI XYZ"
    // the first run is a stop word, so the search goes on and returns XYZ.
    if (run_len >= 2 && run_len <= 5) {
      std::string_view run = text.substr(run_start, run_len);
      if (!stop.count(run)) return std::string(run);
    }
    run_len = 0;
  }
  return std::nullopt;
}

// The screenshot's image among the vault's attachments, named by its
// identifier made one safe file-name component (as every writer names it);
// never one reached through a link leading out of the vault.
std::optional<std::string> first_existing_image(const std::string& vault, const std::string& dir,
                                                const std::string& uuid) {
  if (uuid.empty()) return std::nullopt;
  const std::string stem = fsx::safe_component(uuid);
  // The order is the preference when several files share the stem.
  for (const char* ext : {"jpeg", "jpg", "png", "webp", "gif"}) {
    const std::string path = dir + "/" + stem + "." + ext;
    struct stat st {};
    // stat follows links and so proves only that a target exists; stays_within then turns down one
    // outside the vault, and the next extension is tried.
    if (::stat(path.c_str(), &st) == 0 && fsx::stays_within(vault, path)) return path;
  }
  return std::nullopt;
}

// Lists that were not asked for come out as empty arrays, so the answer keeps its shape whatever
// `keys` holds.
json get_harvest(const std::optional<std::vector<std::string>>& keys) {
  json cache = classify::load_classify_cache();
  if (!cache.is_object()) cache = json::object();
  const json processed = load_processed();
  const intake::DrawerLookup drawers;
  const std::string vault_dir = config::cfg().vault_dir;
  const std::string attachments = vault_dir + "/attachments";

  auto wanted = [&](std::string_view key) {
    return !keys || keys->empty() || std::find(keys->begin(), keys->end(), key) != keys->end();
  };

  std::vector<Music> music;
  std::vector<Picture> inspiration, media;
  std::vector<Knowledge> knowledge;
  std::vector<Stock> stocks;
  std::vector<Event> events;
  std::vector<Book> books;
  std::vector<Portfolio> portfolio;

  for (const auto& [uuid, entry] : cache.items()) {
    if (!entry.is_object()) continue;
    // Only a boolean true hides an entry; a flag of another type is ignored.
    if (auto l = entry.find("listened"); l != entry.end() && l->is_boolean() && l->get<bool>()) continue;
    const std::string* cat_p = text_at(entry, "category");
    const std::string category = cat_p ? *cat_p : std::string();
    const std::string* cap_p = text_at(entry, "caption");
    const std::string caption = cap_p ? utext::trim(*cap_p) : std::string();
    const std::string* title_p = text_at(entry, "music_title");
    const std::string song = title_p ? utext::trim(*title_p) : std::string();

    // Songs are taken before the category is looked at and do not end the round, so an entry with
    // a song title but no category is still listed, and one in another category, such as book, can
    // appear in both lists.
    if (!song.empty() && wanted("music")) {
      Music m{uuid, song, std::nullopt, processed.contains(uuid)};
      if (const std::string* a = text_at(entry, "music_artist")) {
        std::string artist = utext::trim(*a);
        // A blank artist or exactly "song identified" is sent as null; the song stays listed.
        if (!artist.empty() && artist != "song identified") m.artist = std::move(artist);
      }
      music.push_back(std::move(m));
    }
    if (!cat_p) continue;
    // Limits go by char_count rather than bytes: a common Chinese character takes three bytes in
    // UTF-8, so four of them would already meet a byte limit of 12.
    const size_t chars = char_count(caption);
    // A media entry with a song title is left to the music list, even when music was not asked
    // for.
    if ((category == "inspiration" && wanted("inspiration")) ||
        (category == "media" && song.empty() && wanted("media"))) {
      if (caption.empty()) continue;
      auto image = first_existing_image(vault_dir, attachments, uuid);
      if (!image) continue;
      Picture p{uuid, *image, caption, vault_link(processed, uuid, drawers)};
      (category == "media" ? media : inspiration).push_back(std::move(p));
    } else if (category == "book" && wanted("books")) {
      if (caption.empty()) continue;
      const std::string* status = text_at(entry, "book_status");
      books.push_back({uuid, intake::find_thumb(uuid), caption, status ? std::optional(*status) : std::nullopt});
    } else if (category == "portfolio" && wanted("portfolio")) {
      if (caption.empty()) continue;
      if (auto image = first_existing_image(vault_dir, attachments, uuid)) portfolio.push_back({uuid, *image, caption});
    } else if (category == "reference" && wanted("knowledge")) {
      if (chars < 12) continue;
      if (auto link = vault_link(processed, uuid, drawers)) knowledge.push_back({uuid, caption, *link});
    } else if (category == "investing" && wanted("stocks")) {
      if (caption.empty()) continue;
      stocks.push_back({uuid, caption, extract_ticker(caption)});
    } else if (category == "watch" && wanted("events")) {
      if (chars < 10) continue;
      events.push_back({uuid, caption, is_dated(caption)});
    }
  }

  std::vector<Research> research;
  // Opens the plan files on disk, so it is skipped unless research is wanted.
  if (wanted("research")) research = scan_plans(vault_dir, cache, processed, drawers);

  json out = json::object();
  out["music"] = sorted_capped(
      std::move(music),
      [](const Music& a, const Music& b) {
        if (a.in_vault != b.in_vault) return a.in_vault;
        return a.title < b.title;
      },
      20);
  // Plans with the same mtime keep their listing order, thanks to the stable sort.
  out["research"] = sorted_capped(
      std::move(research), [](const Research& a, const Research& b) { return a.mtime > b.mtime; }, 10);
  out["inspiration"] = by_uuid(std::move(inspiration), 12);
  out["media"] = by_uuid(std::move(media), 12);
  out["knowledge"] = by_uuid(std::move(knowledge), 10);
  out["stocks"] = by_uuid(std::move(stocks), 10);
  out["events"] = sorted_capped(
      std::move(events),
      [](const Event& a, const Event& b) {
        if (a.dated != b.dated) return a.dated;
        return a.uuid < b.uuid;
      },
      10);
  // Only "reading" moves a book forward. Finished books normally do not get this far, since
  // set_book_status also sets their listened flag.
  out["books"] = sorted_capped(
      std::move(books),
      [](const Book& a, const Book& b) {
        const bool ra = a.status && *a.status == "reading", rb = b.status && *b.status == "reading";
        if (ra != rb) return ra;
        return a.uuid < b.uuid;
      },
      18);
  out["portfolio"] = by_uuid(std::move(portfolio), 16);
  out["stats"] = stats_of(processed);
  return out;
}

}  // namespace harvest
