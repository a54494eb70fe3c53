/*
 * Turns a song title and an optional artist into something a player can open. find_music derives
 * search terms from the title, asks NetEase with each term in turn, and goes to iTunes only when
 * none of them gave a hit. The pick functions take one answer each and return its first entry that
 * passes music_match_plausible and carries a usable identifier or link. Failed requests and
 * malformed answers are logged or skipped, so the caller sees only a hit or nothing.
 */
#include "http/http.hpp"
#include "lib/endpoints.hpp"
#include "lib/json.hpp"
#include "lib/log.hpp"
#include "lib/record.hpp"
#include "lib/url.hpp"
#include "music/music.hpp"
#include "providers/text.hpp"

namespace music {
using providers::text::first_chars;

namespace {

// Gives an empty string for a non-object, a missing key or a value that is not text, so a
// malformed entry can still go through matching and logging.
std::string str_at(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string plausible_line(const std::string& name, const std::string& artist, bool ok) {
  return "  - " + rec::debug_quote(name) + " | " + rec::debug_quote(artist) + " plausible=" + (ok ? "true" : "false");
}

// A NetEase song identifier: an integer's decimal text or a non-empty string.
std::optional<std::string> song_id(const json& song) {
  if (!song.is_object() || !song.contains("id")) return std::nullopt;
  const json& id = song["id"];
  // Unsigned is tested first because is_number_integer is also true for unsigned numbers, and
  // reading one above the int64_t range as signed would change its digits.
  if (id.is_number_unsigned()) return std::to_string(id.get<uint64_t>());
  if (id.is_number_integer()) return std::to_string(id.get<int64_t>());
  if (id.is_string() && !id.get<std::string>().empty()) return id.get<std::string>();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> netease_pick(const json& answer, const std::string& term,
                                        const std::vector<std::string>& candidates, const std::string& artist) {
  const json* songs = nullptr;
  // Indexing a const JSON object with an absent key is undefined, so each level is checked before
  // it is entered.
  if (answer.is_object() && answer.contains("result") && answer["result"].is_object() &&
      answer["result"].contains("songs") && answer["result"]["songs"].is_array())
    songs = &answer["result"]["songs"];
  if (!songs) {
    debug_log("[find_music] netease term=" + rec::debug_quote(term) +
              " NO songs, body=" + first_chars(jsonx::compact(answer), 150));
    return std::nullopt;
  }
  debug_log("[find_music] netease term=" + rec::debug_quote(term) + " songs=" + std::to_string(songs->size()));
  for (const auto& song : *songs) {
    std::string name = str_at(song, "name");
    std::string singer;
    if (song.is_object() && song.contains("artists") && song["artists"].is_array() && !song["artists"].empty())
      singer = str_at(song["artists"][0], "name");
    bool ok = music_match_plausible(name, singer, candidates, artist);
    debug_log(plausible_line(name, singer, ok));
    if (!ok) continue;
    // A plausible song without a usable identifier does not end the search; the next song is
    // tried.
    if (auto id = song_id(song)) {
      debug_log("[find_music] → netease hit id=" + *id);
      return "netease:" + *id;
    }
  }
  return std::nullopt;
}

std::optional<std::string> apple_pick(const json& answer, const std::string& term,
                                      const std::vector<std::string>& candidates, const std::string& artist) {
  // The count only feeds the log line below; the loop relies on the results array itself.
  uint64_t count = 0;
  if (answer.is_object() && answer.contains("resultCount")) {
    const json& c = answer["resultCount"];
    if (c.is_number_unsigned()) count = c.get<uint64_t>();
  }
  debug_log("[find_music] apple term=" + rec::debug_quote(term) + " count=" + std::to_string(count));
  if (!answer.is_object() || !answer.contains("results") || !answer["results"].is_array()) return std::nullopt;
  for (const auto& r : answer["results"]) {
    std::string name = str_at(r, "trackName");
    std::string singer = str_at(r, "artistName");
    bool ok = music_match_plausible(name, singer, candidates, artist);
    debug_log(plausible_line(name, singer, ok));
    if (!ok || !r.is_object() || !r.contains("trackViewUrl") || !r["trackViewUrl"].is_string()) continue;
    std::string url = r["trackViewUrl"].get<std::string>();
    // The search answer decides what the player hand-off opens: only the
    // music service's own links are passed on.
    if (!apple_music_link(url)) {
      debug_log("[find_music] apple link refused: " + rec::debug_quote(url));
      continue;
    }
    if (size_t p = url.find("https://"); p != std::string::npos) url.replace(p, 8, "music://");
    debug_log("[find_music] → apple hit");
    return url;
  }
  return std::nullopt;
}

// The candidates serve twice: joined with the artist they are the search terms, and alone they are
// what the hits are compared with. A title such as "A (B)" gives three terms, so at most three
// requests to each service. Service order outranks term order: a NetEase hit on the last term wins
// over anything iTunes would have found for the first.
std::optional<std::string> find_music(const std::string& title, const std::optional<std::string>& artist_in) {
  const std::string artist = artist_in.value_or("");
  const auto candidates = split_title_candidates(title);
  const auto terms = search_terms(candidates, artist);
  std::string listed = "[";
  for (size_t i = 0; i < terms.size(); ++i) listed += (i ? ", " : "") + rec::debug_quote(terms[i]);
  debug_log("[find_music] title=" + rec::debug_quote(title) + " artist=" + rec::debug_quote(artist) +
            " candidates=" + listed + "]");

  const std::string netease = endpoints::base("NETEASE", "https://music.163.com");
  for (const auto& term : terms) {
    auto answer =
        http::get_json_inner(netease + "/api/search/get/web?s=" + url_encode(term) + "&type=1&limit=3", 6, {});
    // A failed request costs only this term; the remaining terms and the other service are still
    // tried.
    if (!answer) {
      debug_log("[find_music] netease term=" + rec::debug_quote(term) + " curl FAILED");
      continue;
    }
    if (auto hit = netease_pick(*answer, term, candidates, artist)) return hit;
  }

  const std::string itunes = endpoints::base("ITUNES", "https://itunes.apple.com");
  for (const auto& term : terms) {
    auto answer = http::get_json_inner(
        itunes + "/search?term=" + url_encode(term) + "&country=cn&media=music&limit=3", 6, {});
    if (!answer) {
      debug_log("[find_music] apple term=" + rec::debug_quote(term) + " curl FAILED");
      continue;
    }
    if (auto hit = apple_pick(*answer, term, candidates, artist)) return hit;
  }
  debug_log("[find_music] → none (web fallback)");
  return std::nullopt;
}

}  // namespace music
