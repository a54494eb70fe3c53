// The music search answers (NetEase, iTunes) on arbitrary bodies, read as
// the HTTP helper reads them, against a fixed song and the title
// candidates of the same bytes read as a screenshot's song title: a hit or
// nothing, never a crash; an iTunes hit is always an address the Apple
// Music hand-off may open, a NetEase hit always names a song.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common.hpp"
#include "lib/record.hpp"
#include "music/music.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto from_text = music::split_title_candidates(std::string(text.substr(0, 256)));
  (void)music::search_terms(from_text, "乐队甲");
  auto answer = rec::from_text<json>(text);
  if (!answer) return 0;
  const std::vector<std::string> song = music::split_title_candidates("夜航（Live）");
  for (const auto& [candidates, artist] : {std::pair{song, std::string("乐队甲")}, std::pair{song, std::string()},
                                           std::pair{from_text, std::string()}}) {
    if (auto hit = music::netease_pick(*answer, "t", candidates, artist);
        hit && (hit->rfind("netease:", 0) != 0 || hit->size() == 8))
      fuzz::broken("a NetEase hit without a song id");
    if (auto hit = music::apple_pick(*answer, "t", candidates, artist); hit && !music::apple_music_link(*hit))
      fuzz::broken("an iTunes hit the hand-off may not open");
  }
  return 0;
}
