/*
 * Talks to the WeRead gateway to search for a book, read the reading statistics and copy
 * highlights into vault notes. A search takes the first book of the answer and embeds its cover as
 * a data URL. The highlight sync compares each listed book's sort key with the one in a state
 * file, fetches the highlights of books whose key differs, and rewrites their notes. The new keys
 * are merged into that file at the end, under a lock, so a book is recorded only after its note
 * was written or it proved to have no highlights.
 */
#include <algorithm>
#include <cstdlib>
#include <map>

#include "anthropic/anthropic.hpp"
#include "books/books.hpp"
#include "books/read.hpp"
#include "clock/clock.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"
#include "http/http.hpp"
#include "lib/endpoints.hpp"
#include "lib/fsx.hpp"
#include "lib/statefile.hpp"
#include "lib/log.hpp"
#include "lib/record.hpp"
#include "lib/utext.hpp"
#include "vault/vault.hpp"

namespace books {

using detail::str_of;
using detail::replace_all;

const char* const kWereadUa = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15";
const char* const kSafariUa =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
    "Safari/605.1.15";

namespace {

constexpr const char* kSkillVersion = "1.0.4";

std::string gateway_url() {
  return endpoints::base("WEREAD", "https://weread.qq.com") + "/api/agent/gateway";
}

// Accepts both ways the JSON library holds an integer, signed and unsigned, as long as the value
// is not negative. Strings, fractions and negative numbers count as absent.
std::optional<uint64_t> uint_of(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

}  // namespace

json WereadBook::to_json() const {
  json j = json::object();
  j["title"] = title;
  j["author"] = author;
  j["cover"] = cover;
  j["deep_link"] = deep_link;
  j["rating"] = rating ? json(*rating) : json(nullptr);
  return j;
}

std::optional<std::string> weread_key() {
  // A variable that is blank or not valid UTF-8 does not block the lookup; the setting is tried
  // next.
  if (const char* env = std::getenv("WEREAD_API_KEY"); env && fsx::valid_utf8(env)) {
    std::string k = utext::trim(env);
    if (!k.empty()) return k;
  }
  std::string k = utext::trim(config::cfg().weread_api_key);
  if (!k.empty()) return k;
  return std::nullopt;
}

json gateway_body(const std::string& api_name, const json& params) {
  json body = json::object();
  body["api_name"] = api_name;
  for (auto it = params.begin(); it != params.end(); ++it) body[it.key()] = it.value();
  // Written after the parameters, so a parameter of the same name cannot replace the version. A
  // parameter called "api_name", by contrast, would replace the name set above.
  body["skill_version"] = kSkillVersion;
  return body;
}

Result<json> weread_gateway(const json& body) {
  auto key = weread_key();
  if (!key) return Err("no weread key");
  return http::post_json_auth(gateway_url(), *key, body, 15);
}

std::optional<std::string> image_data_url(const std::string& b) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  // Besides dropping tiny answers, this keeps the fixed offsets below in range, the furthest being
  // bytes 8 to 11 of the WebP check.
  if (b.size() <= 1000) return std::nullopt;
  const bool jpeg = at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF;
  const bool png = at(0) == 0x89 && at(1) == 0x50 && at(2) == 0x4E && at(3) == 0x47;
  const bool webp = b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0;
  if (!jpeg && !png && !webp) return std::nullopt;
  // One of the three signatures matched by now, so whatever is neither PNG nor RIFF must be JPEG.
  std::string media = "image/jpeg";
  if (at(0) == 0x89 && at(1) == 0x50)
    media = "image/png";
  else if (b.compare(0, 4, "RIFF") == 0)
    media = "image/webp";
  return "data:" + media + ";base64," + anthropic::base64(b);
}

std::optional<std::string> fetch_image_data_url(const std::string& url, const std::string& user_agent) {
  auto bytes = http::get_bytes(url, user_agent, endpoints::base("DOUBAN", "https://book.douban.com") + "/");
  if (!bytes) return std::nullopt;
  return image_data_url(*bytes);
}

std::optional<WereadBook> weread_hit(const json& answer) {
  // Points into `answer`; the fields are copied into the result before returning, so the result
  // does not depend on the answer staying alive.
  const json* info = nullptr;
  if (answer.is_object() && answer.contains("results") && answer["results"].is_array()) {
    for (const auto& r : answer["results"]) {
      if (!r.is_object()) continue;
      auto b = r.find("books");
      if (b == r.end() || !b->is_array() || b->empty()) continue;
      const json& first = (*b)[0];
      if (first.is_object() && first.contains("bookInfo") && first["bookInfo"].is_object()) info = &first["bookInfo"];
      // Stops at the first group that has books, even when its first book carries no usable
      // details; groups without books were skipped above.
      break;
    }
  }
  if (!info) return std::nullopt;
  WereadBook book;
  book.cover = str_of(*info, "cover");
  book.title = str_of(*info, "title");
  book.author = str_of(*info, "author");
  book.deep_link = str_of(*info, "deepLink");
  book.rating = uint_of(*info, "newRating");
  return book;
}

Result<std::optional<WereadBook>> weread_search_book(const std::string& title) {
  auto key = weread_key();
  // A missing key is treated as "nothing found", not as an error, so a search without WeRead set
  // up stays quiet.
  if (!key) return std::optional<WereadBook>();
  json params = json::object();
  params["keyword"] = title;
  params["count"] = 3;
  // Posts directly instead of through weread_gateway because this call uses a 12 second timeout,
  // not the 15 seconds set there.
  auto answer = http::post_json_auth(gateway_url(), *key, gateway_body("/store/search", params), 12);
  if (!answer) return Err(answer.error());
  auto book = weread_hit(*answer);
  if (!book) {
    debug_log("[weread] q=" + rec::debug_quote(title) + " no hit");
    return std::optional<WereadBook>();
  }
  const std::string cover = std::move(book->cover);
  // Cleared so that the answer never carries a remote picture address: the field ends up as a data
  // URL or empty.
  book->cover.clear();
  if (!cover.empty()) {
    // Tries the address with "/s_" changed to "/t9_" first, then falls back to the address exactly
    // as the service gave it.
    auto data = fetch_image_data_url(replace_all(cover, "/s_", "/t9_"), kWereadUa);
    if (!data) data = fetch_image_data_url(cover, kWereadUa);
    book->cover = data.value_or("");
  }
  return book;
}

// Missing or unusable counts become 0 and a missing "readStat" an empty array, so the result has
// the same three keys for any answer. A "readStat" that is present is passed on unchecked.
json read_stats(const json& answer) {
  json out = json::object();
  out["total_read_time"] = uint_of(answer, "totalReadTime").value_or(0);
  out["read_days"] = uint_of(answer, "readDays").value_or(0);
  if (answer.is_object() && answer.contains("readStat"))
    out["stat"] = answer["readStat"];
  else
    out["stat"] = json::array();
  return out;
}

Result<json> weread_read_stats() {
  if (!weread_key()) return json(nullptr);
  auto answer = weread_gateway(gateway_body("/readdata/detail"));
  if (!answer) return Err(answer.error());
  return read_stats(*answer);
}

// ---- highlight sync ------------------------------------------------------

std::vector<Highlight> order_highlights(const json& bookmarks) {
  // Chapter id to its index and title. Entries without a usable id share key 0, where the last one
  // wins.
  std::map<uint64_t, std::pair<uint64_t, std::string>> chapters;
  if (bookmarks.is_object() && bookmarks.contains("chapters") && bookmarks["chapters"].is_array()) {
    for (const auto& c : bookmarks["chapters"])
      chapters[uint_of(c, "chapterUid").value_or(0)] = {uint_of(c, "chapterIdx").value_or(0), str_of(c, "title")};
  }
  std::vector<Highlight> out;
  if (bookmarks.is_object() && bookmarks.contains("updated") && bookmarks["updated"].is_array()) {
    for (const auto& u : bookmarks["updated"]) {
      std::string text = utext::trim(str_of(u, "markText"));
      if (text.empty()) continue;
      // The starting position puts highlights of an unknown chapter behind those whose chapter
      // index is below 9999. Their chapter name stays empty, which the note shows under a heading
      // of its own.
      Highlight h{9999, "", std::move(text)};
      if (auto it = chapters.find(uint_of(u, "chapterUid").value_or(0)); it != chapters.end()) {
        h.position = it->second.first;
        h.chapter = it->second.second;
      }
      out.push_back(std::move(h));
    }
  }
  // The sort must be stable to keep the service's order within a chapter: positions 2, 1, 2 become
  // 1, 2, 2 with the two 2s in their old order.
  std::stable_sort(out.begin(), out.end(), [](const Highlight& a, const Highlight& b) { return a.position < b.position; });
  return out;
}

std::string highlight_note_name(const std::string& title, const std::string& book_id) {
  std::string stem = "微信读书划线-" + vault::note_name(title);
  if (!book_id.empty()) stem += "-" + vault::note_name(book_id);
  // The extension is added last, so safe_component works on the stem alone.
  return fsx::safe_component(stem) + ".md";
}

std::string compose_highlight_note(const std::string& book_id, const std::string& title, const std::string& author,
                                   const std::string& synced_at, const std::vector<Highlight>& highlights) {
  // Double quotes are removed from title and author before quoting. The book id is not changed
  // this way, because note_owner later compares it with the real id.
  auto unquoted = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
    return s;
  };
  std::string out = "---\ntype: weread-highlights\n";
  // note_owner looks for this exact key and spacing. If the form changed, the book's own note
  // would no longer be recognised, and a second note would be written under the name with the id.
  out += "book_id: " + utext::yaml_quoted(book_id) + "\n";
  out += "title: " + utext::yaml_quoted(unquoted(title)) + "\n";
  out += "author: " + utext::yaml_quoted(unquoted(author)) + "\n";
  out += "synced_at: " + synced_at + "\n";
  out += "highlights: " + std::to_string(highlights.size()) + "\n---\n\n";
  out += "# " + title + " · 微信读书划线\n";
  // Points at the chapter of the previous highlight, which is stable because the list does not
  // change here. Null at the start makes the first highlight open a heading. Headings follow
  // changes of name, so neighbouring chapters of the same title share one.
  const std::string* prev = nullptr;
  for (const auto& h : highlights) {
    if (!prev || *prev != h.chapter) out += "\n## " + (h.chapter.empty() ? std::string("(未分章)") : h.chapter) + "\n\n";
    prev = &h.chapter;
    std::string text = h.text;
    // A line break inside a highlight would end its list item, so each highlight is put on one
    // line.
    std::replace(text.begin(), text.end(), '\n', ' ');
    out += "- " + text + "\n";
  }
  return out;
}

namespace {

std::string sync_state_path() { return config::data_dir() + "/weread_sync.json"; }

// The book a highlight note was written for: its front matter's `book_id`
// (empty when it has none); nothing when there is no such file.
std::optional<std::string> note_owner(const std::string& path) {
  if (!fsx::exists(path)) return std::nullopt;
  auto text = vault::read_note(path);
  // An unreadable note or one without front matter has an empty owner, which differs from "no
  // file": the name counts as taken, so the sync does not overwrite it.
  if (!text || text->rfind("---\n", 0) != 0) return std::string();
  // Both searches start at 3, the newline that ends the opening "---", so a key on the very next
  // line is found too.
  const size_t end = text->find("\n---", 3);
  const size_t key = text->find("\nbook_id: ", 3);
  // A "book_id" after the closing fence belongs to the note's text and does not count.
  if (key == std::string::npos || key > end) return std::string();
  // 10 is the length of "\nbook_id: ", so `from` is the first byte of the value.
  const size_t from = key + 10, to = text->find('\n', from);
  const std::string value = utext::trim(text->substr(from, to - from));
  // A quoted id is read as a JSON string, which undoes its escapes. An unquoted 123 parses as a
  // number, not a string, and is returned as the text "123"; if parsing fails, only the outer
  // quotes are dropped.
  auto parsed = jsonx::parse(value);
  if (parsed && parsed->is_string()) return parsed->get<std::string>();
  return value.size() >= 2 && value.front() == '"' && value.back() == '"' ? value.substr(1, value.size() - 2) : value;
}

// The note of one book in `folder`: the title's name, unless another book's
// note has it, then the name with the book's id; a note this book was
// written to before stays its note. Nothing when both names are another's.
std::optional<std::string> note_of_book(const std::string& folder, const std::string& id, const std::string& title) {
  const std::string by_title = folder + "/" + highlight_note_name(title);
  const std::string by_id = folder + "/" + highlight_note_name(title, id);
  // Each owner has three cases: no file, a file of unknown owner (empty), or a book id. Only the
  // first means that the name is free.
  const auto title_owner = note_owner(by_title), id_owner = note_owner(by_id);
  if (title_owner == id) return by_title;
  // With the title's note owned by another book and no note under the id, the id name is used.
  // With neither file present, the title name is used. With the title name free but this book's
  // note under the id, the id name stays.
  if (id_owner == id || (title_owner && !id_owner)) return by_id;
  if (!title_owner) return by_title;
  return std::nullopt;
}

// The state file as a map of book id to the last synced sort key.
struct SyncState {
  // Stays empty unless the file was read and fully checked, so callers may use it whatever `state`
  // says.
  json map = json::object();
  statefile::State state = statefile::State::Missing;
  std::string error;
};

SyncState read_sync_state() {
  SyncState s;
  auto t = statefile::read_text(sync_state_path());
  s.state = t.state;
  s.error = t.error;
  if (t.state != statefile::State::Ok) return s;
  auto parsed = jsonx::parse(t.text);
  bool ok = parsed && parsed->is_object();
  // One value that is not a non-negative integer rejects the whole file. The sync reads these
  // values as unsigned numbers without checking again.
  if (ok)
    for (auto it = parsed->begin(); it != parsed->end(); ++it)
      if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0)) ok = false;
  if (!ok) {
    s.state = statefile::State::Unparsable;
    s.error = "not a map of book ids to numbers";
    return s;
  }
  s.map = std::move(*parsed);
  return s;
}

// Merges this run's entries into the file as it is now, so a run that
// finished in between keeps its entries. A file that cannot be read is left
// alone (the next run syncs those books again); one that cannot be parsed is
// kept aside first.
void write_sync_state(const json& recorded) {
  const std::string path = sync_state_path();
  // Held until the function returns, across reading, merging and writing. Without it, two runs
  // ending together could each read the old file, and the later write would drop the other's
  // entries.
  auto lock = fsx::lock_path(path);
  SyncState cur = read_sync_state();
  if (auto guard = statefile::before_replace(cur.state, path, cur.error, "weread"); !guard) {
    debug_log("[weread] " + guard.error());
    return;
  }
  for (auto it = recorded.begin(); it != recorded.end(); ++it) cur.map[it.key()] = it.value();
  (void)fsx::create_dirs(config::data_dir(), 0700);
  if (auto w = fsx::write_private(path, jsonx::pretty(cur.map)); !w) debug_log("[weread] " + w.error());
}

}  // namespace

Result<json> weread_sync_highlights() {
  if (!weread_key()) return Err("未配置微信读书 key");
  json state;
  {
    // The lock covers only this read and is released at the end of the block, so it is not held
    // during the network calls or when write_sync_state takes it again.
    auto lock = fsx::lock_path(sync_state_path());
    // A state that is missing or unusable gives an empty map, so every listed book with an id
    // counts as changed.
    state = read_sync_state().map;
  }
  json params = json::object();
  params["count"] = 50;
  auto list = weread_gateway(gateway_body("/user/notebooks", params));
  if (!list) return Err(list.error());
  json entries = list->is_object() && list->contains("books") && (*list)["books"].is_array() ? (*list)["books"]
                                                                                              : json::array();
  const std::string vault = config::cfg().vault_dir;
  const std::string folder = vault + "/wiki/Books";
  if (auto s = fsx::create_dirs_within(vault, folder); !s) return Err("mkdir: " + s.error());
  const std::string today = vesk::clock::today_local();
  uint64_t n_books = 0, n_marks = 0, n_errors = 0;
  json recorded = json::object();
  for (const auto& entry : entries) {
    std::string id = str_of(entry, "bookId");
    if (id.empty()) continue;
    uint64_t sort = uint_of(entry, "sort").value_or(0);
    // Tests for equality, not order: with 1700 stored, 1700 is skipped, while 1800 and 1600 are
    // both fetched. A missing sort key counts as 0.
    if (auto it = state.find(id); it != state.end() && it->get<uint64_t>() == sort) continue;
    json book = entry.is_object() && entry.contains("book") ? entry["book"] : json::object();
    // The id stands in for a missing title, so the note still gets a name and a heading.
    std::string title = book.is_object() && book.contains("title") && book["title"].is_string()
                            ? book["title"].get<std::string>()
                            : id;
    std::string author = str_of(book, "author");
    json bp = json::object();
    bp["bookId"] = id;
    auto marks = weread_gateway(gateway_body("/book/bookmarklist", bp));
    // Ends the whole run before anything is recorded, so the next run fetches the books handled so
    // far again.
    if (!marks) return Err(marks.error());
    auto highlights = order_highlights(*marks);
    // A book without highlights gets no note but is still recorded below, so it is not fetched
    // again until its sort key changes.
    if (!highlights.empty()) {
      // A book whose note cannot be written is not synced: the next run
      // tries it again, and the answer counts it.
      auto path = note_of_book(folder, id, title);
      if (!path) {
        debug_log("[weread-sync] " + id + ": 同名笔记都属于别的书");
        ++n_errors;
        continue;
      }
      std::string note = compose_highlight_note(id, title, author, today, highlights);
      // Replaces the whole note with the freshly composed text, so edits made by hand in it do not
      // survive a sync of that book.
      if (auto w = fsx::write_within(vault, *path, note, 0644); !w) {
        debug_log("[weread-sync] " + id + " write: " + w.error().reason);
        ++n_errors;
        continue;
      }
      n_marks += highlights.size();
      ++n_books;
    }
    // The failure paths above skip this line with `continue`, which is what keeps a failed book
    // due for the next run.
    recorded[id] = sort;
  }
  write_sync_state(recorded);
  debug_log("[weread-sync] books=" + std::to_string(n_books) + " marks=" + std::to_string(n_marks) +
            " errors=" + std::to_string(n_errors));
  json out = json::object();
  // "books" and "highlights" count what this run wrote, while "total_with_notes" counts every
  // listed entry. With 10 listed, 7 unchanged, 2 written and 1 failed, the answer has 2 books, a
  // total of 10 and 1 error.
  out["books"] = n_books;
  out["highlights"] = n_marks;
  out["total_with_notes"] = entries.size();
  out["errors"] = n_errors;
  return out;
}

}  // namespace books
