/*
 * Exposes the song search and the two player hand-offs as tasks of the command table. The
 * hand-offs answer null on success and pass their error text on unchanged.
 */
#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "music/music.hpp"

namespace music {

void register_commands(cmd::Table& t) {
  t.task("find_music", [](cmd::Args& a) -> Result<json> {
    auto title = a.req<std::string>("title");
    auto hit = find_music(title, a.opt<std::string>("artist"));
    // Finding no song is a successful null, not an error.
    return hit ? json(*hit) : json(nullptr);
  });
  t.task("netease_search_play", [](cmd::Args& a) -> Result<json> {
    if (auto s = netease_search_play(a.req<std::string>("term")); !s) return Err(s.error());
    return json(nullptr);
  });
  t.task("apple_music_open_play", [](cmd::Args& a) -> Result<json> {
    if (auto s = apple_music_open_play(a.req<std::string>("url")); !s) return Err(s.error());
    return json(nullptr);
  });
}

}  // namespace music
