#pragma once
// Book services: the WeRead agent gateway (book search, reading statistics,
// highlight sync into the vault) and Douban's book suggest (covers).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace books {

// A book found through the WeRead gateway.
struct WereadBook {
  std::string title;
  std::string author;
  std::string cover;  // data: URL, empty when no download succeeded
  std::string deep_link;
  std::optional<uint64_t> rating;
  json to_json() const;
};

// A book found through Douban's suggest endpoint.
struct DoubanBookHit {
  std::string pic;  // data: URL, or the large-picture address when no download worked
  std::string title;
  std::string url;
  std::string id;
  std::string author;
  json to_json() const;
};

// The user's WeRead key: WEREAD_API_KEY when set and not blank, else the
// `weread_api_key` setting; both trimmed, read afresh on every call.
std::optional<std::string> weread_key();
// Gateway request body: "api_name", the API's own keys, "skill_version".
json gateway_body(const std::string& api_name, const json& params = json::object());
// One gateway call (15 s). Error "no weread key" without a key.
Result<json> weread_gateway(const json& body);
// The image as a data: URL, or nothing when the download failed or the body
// is not a JPEG, PNG or WebP of more than 1000 bytes.
std::optional<std::string> fetch_image_data_url(const std::string& url, const std::string& user_agent);
// The pure part of the above: bytes to data: URL, or nothing.
std::optional<std::string> image_data_url(const std::string& bytes);

extern const char* const kWereadUa;
extern const char* const kSafariUa;

// One highlight of a book's note.
struct Highlight {
  uint64_t position = 0;
  std::string chapter;
  std::string text;
};
// The highlights of a bookmark-list answer, in note order.
std::vector<Highlight> order_highlights(const json& bookmarks);
// "微信读书划线-{title}.md", the title as note names go (vault::note_name);
// with `book_id` the name of another book of the same title,
// "微信读书划线-{title}-{book_id}.md".
std::string highlight_note_name(const std::string& title, const std::string& book_id = "");
std::string compose_highlight_note(const std::string& book_id, const std::string& title, const std::string& author,
                                   const std::string& synced_at, const std::vector<Highlight>& highlights);

// The readers of the services' answers. A WeRead search answer's first
// book and a Douban suggest answer's first hit with a picture, their
// pictures still the answer's addresses; the read statistics of a
// /readdata/detail answer.
std::optional<WereadBook> weread_hit(const json& answer);
std::optional<DoubanBookHit> douban_hit(const json& answer);
json read_stats(const json& answer);

// Commands.
Result<std::optional<WereadBook>> weread_search_book(const std::string& title);
Result<json> weread_read_stats();
Result<json> weread_sync_highlights();
std::vector<std::string> douban_queries(const std::string& title);
std::optional<DoubanBookHit> fetch_douban_book_cover(const std::string& title);

}  // namespace books
