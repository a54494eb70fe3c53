/*
 * Finds a book's cover through Douban's suggest endpoint. The title is turned into a list of ever
 * looser queries, tried in order until one answer's first hit has a picture. That picture is then
 * downloaded, the large version before the original, and embedded in the hit.
 */
#include <algorithm>

#include "books/books.hpp"
#include "providers/text.hpp"
#include "books/read.hpp"
#include "http/http.hpp"
#include "lib/endpoints.hpp"
#include "lib/log.hpp"
#include "lib/record.hpp"
#include "lib/url.hpp"
#include "lib/utext.hpp"

namespace books {

using detail::str_of;
using detail::replace_all;
using providers::text::first_chars;

json DoubanBookHit::to_json() const {
  json j = json::object();
  j["pic"] = pic;
  j["title"] = title;
  j["url"] = url;
  j["id"] = id;
  j["author"] = author;
  return j;
}

// Duplicates are dropped, so no query is sent twice. "A,B - C" gives the full title, then "A,B",
// then "A"; its first 12 characters are the full title again and add nothing. A blank title still
// leaves one empty query.
std::vector<std::string> douban_queries(const std::string& title) {
  std::vector<std::string> qs{utext::trim(title)};
  auto add = [&](const std::string& q) {
    if (!q.empty() && std::find(qs.begin(), qs.end(), q) == qs.end()) qs.push_back(q);
  };
  size_t dash = title.find(" - ");
  add(utext::trim(dash == std::string::npos ? title : title.substr(0, dash)));
  size_t cut = std::string::npos;
  // npos is the largest size_t, so the minimum is the earliest separator found and stays npos when
  // there is none.
  for (const char* sep : {"。", ",", "-"}) cut = std::min(cut, title.find(sep));
  add(utext::trim(cut == std::string::npos ? title : title.substr(0, cut)));
  add(utext::trim(first_chars(title, 12)));
  return qs;
}

std::optional<DoubanBookHit> douban_hit(const json& answer) {
  // Only the first entry is looked at; without a picture it counts as no hit, and the caller goes
  // on to its next query.
  if (!answer.is_array() || answer.empty() || !answer[0].is_object()) return std::nullopt;
  const json& hit = answer[0];
  DoubanBookHit out;
  out.pic = str_of(hit, "pic");
  if (out.pic.empty()) return std::nullopt;
  out.title = str_of(hit, "title");
  out.url = str_of(hit, "url");
  out.id = str_of(hit, "id");
  // The subtitle stands in only when the author is absent or not a string; an empty author string
  // is kept.
  out.author = hit.contains("author_name") && hit["author_name"].is_string() ? hit["author_name"].get<std::string>()
                                                                             : str_of(hit, "sub_title");
  return out;
}

std::optional<DoubanBookHit> fetch_douban_book_cover(const std::string& title) {
  const std::string site = endpoints::base("DOUBAN", "https://book.douban.com");
  for (const auto& q : douban_queries(title)) {
    auto answer = http::get_json_ua(site + "/j/subject_suggest?q=" + url_encode(q), kSafariUa);
    if (!answer) continue;
    if (answer->is_array() && answer->empty()) {
      debug_log("[douban-cover] q=" + rec::debug_quote(q) + " empty");
      continue;
    }
    auto out = douban_hit(*answer);
    if (!out) continue;
    const std::string pic = out->pic;
    std::string large = replace_all(replace_all(pic, "/s/public/", "/l/public/"), "/s_ratio_poster/", "/l_ratio_poster/");
    auto data = fetch_image_data_url(large, kSafariUa);
    if (!data) data = fetch_image_data_url(pic, kSafariUa);
    out->pic = data ? *data : large;
    // Indexing is valid here because douban_hit accepted this answer, which requires a non-empty
    // array with an object in front.
    const json& hit = (*answer)[0];
    auto t = hit.find("title");
    debug_log("[douban-cover] q=" + rec::debug_quote(q) + " hit=" +
              (t == hit.end() ? std::string("None") : "Some(" + (t->is_string() ? rec::debug_quote(t->get<std::string>()) : jsonx::compact(*t)) + ")"));
    return out;
  }
  return std::nullopt;
}

}  // namespace books
