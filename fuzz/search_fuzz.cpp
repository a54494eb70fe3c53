// The web search answer readers (Bocha, Tavily) and what the research and
// chat routes make of their hits, on arbitrary answer bodies; the query
// step's answer reader on the same bytes as model text. Hits keep their
// snippets to 500 characters, nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common.hpp"
#include "lib/record.hpp"
#include "providers/research.hpp"
#include "providers/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (providers::parse_queries(std::string(text), 3).size() > 3) fuzz::broken("more queries than asked for");
  auto reply = rec::from_text<json>(text);
  if (!reply) return 0;
  for (auto hits : {providers::bocha_hits(*reply), providers::tavily_hits(*reply)}) {
    for (const auto& h : hits)
      if (providers::text::char_count(h.snippet) > 500) fuzz::broken("a snippet past 500 characters");
    (void)providers::format_hits(hits);
    const auto kept = providers::distinct_hits(hits, 10);
    if (kept.size() > 10) fuzz::broken("more hits kept than asked for");
    for (const auto& h : kept)
      if (h.url.empty()) fuzz::broken("a kept hit without an address");
    (void)providers::hits_text(kept);
  }
  return 0;
}
