#pragma once
// Music: matching a song read off a screenshot against NetEase Cloud Music
// and the iTunes Search, and handing the hit to a desktop player.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace music {

// Whole title, then for each bracket pair (full-width first) the inner and
// outer texts; equal neighbours collapsed.
std::vector<std::string> split_title_candidates(const std::string& title);
std::vector<std::string> search_terms(const std::vector<std::string>& candidates, const std::string& artist);
std::string normalise(const std::string& s);
bool music_match_plausible(const std::string& hit_title, const std::string& hit_artist,
                           const std::vector<std::string>& candidates, const std::string& wanted_artist);

// "netease:{id}", a music:// track address, or nothing.
std::optional<std::string> find_music(const std::string& title, const std::optional<std::string>& artist);
// The hit of one search answer (`term` names the search in the log): the
// first plausible NetEase song with an identifier, as "netease:{id}"; the
// first plausible iTunes track with a service link, as a music:// address.
std::optional<std::string> netease_pick(const json& answer, const std::string& term,
                                        const std::vector<std::string>& candidates, const std::string& artist);
std::optional<std::string> apple_pick(const json& answer, const std::string& term,
                                      const std::vector<std::string>& candidates, const std::string& artist);

// True for an address the Apple Music hand-off may open: a music:// link,
// or an https:// link on the music service's own host (no user part, no
// port). Anything else (file:, a desktop entry, another site) is refused.
bool apple_music_link(std::string_view url);

// orpheus:// address carrying the NetEase client's play command.
std::string orpheus_url(const std::string& id);
Status netease_search_play(const std::string& term);
Status apple_music_open_play(const std::string& url);
// Wait between opening a track and looking for its Play button.
void set_play_wait_ms_for_tests(int ms);

}  // namespace music

// The player's accessibility tree, as the Play-button search walks it.
namespace ax {

class Element;
using ElementRef = std::shared_ptr<Element>;
struct Other {};
// An attribute value: a text, a list of elements, or anything else.
using Value = std::variant<std::string, std::vector<ElementRef>, Other>;

class Element {
 public:
  virtual ~Element() = default;
  virtual std::optional<Value> copy_attribute(const std::string& name) = 0;
  virtual bool perform(const std::string& action) = 0;
};

std::optional<Value> attr(Element& e, const std::string& name);
std::optional<std::string> string_attr(Element& e, const std::string& name);
bool press_button_where(Element& e, uint32_t depth, uint32_t& counter, std::vector<std::string>& log);

// The accessibility element of a running application. Without an
// accessibility interface to the player, an element that answers no
// attribute (as when permission is missing).
ElementRef application(int pid);

}  // namespace ax
