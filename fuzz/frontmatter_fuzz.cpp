// The front-matter readers of vault notes on arbitrary note text: research
// documents, video seed cards, the date refresh of entity notes and the
// region tag of plans. They answer something or nothing, never crash, and
// the edits touch only what they promise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common.hpp"
#include "regions/regions.hpp"
#include "research/index.hpp"
#include "vault/vault.hpp"
#include "video/inbox.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto h = research::read_doc_header(text))
    for (const auto& id : h->uuids)
      if (id.empty()) fuzz::broken("an empty identifier in a research document's list");

  if (auto seed = video_inbox::parse_seed(text))
    for (size_t i = 1; i < seed->projects.size(); ++i)
      if (seed->projects[i - 1].relevance < seed->projects[i].relevance) fuzz::broken("projects out of order");
  (void)video_inbox::unquote(text);

  std::string note = text;
  vault::refresh_last_updated(note, "2026-06-01");
  if (std::count(note.begin(), note.end(), '\n') != std::count(text.begin(), text.end(), '\n'))
    fuzz::broken("the date refresh changed the lines");
  if (text.find("last_updated:") == std::string::npos && note != text)
    fuzz::broken("a note without the date line changed");

  regions::Region r;
  r.id = "r1";
  r.x = 0.1, r.y = 0.2, r.w = 0.3, r.h = 0.4;
  const std::string tagged = regions::tag_frontmatter(text, r);
  if (tagged != text && tagged.size() <= text.size()) fuzz::broken("the region tag removed text");
  return 0;
}
