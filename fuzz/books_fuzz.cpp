// The book services' answers on arbitrary bodies, read as the HTTP helpers
// read them: WeRead's search, reading statistics and bookmark lists,
// Douban's suggestions. A book or nothing, never a crash; highlights come
// in chapter order, and their note's file name is one safe file name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "books/books.hpp"
#include "common.hpp"
#include "lib/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  auto answer = rec::from_text<json>(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) return 0;
  (void)books::weread_hit(*answer);
  if (auto hit = books::douban_hit(*answer); hit && hit->pic.empty()) fuzz::broken("a Douban hit without a picture");
  const json stats = books::read_stats(*answer);
  if (!stats["total_read_time"].is_number_unsigned() || !stats["read_days"].is_number_unsigned())
    fuzz::broken("statistics that are not counts");

  const auto highlights = books::order_highlights(*answer);
  for (size_t i = 1; i < highlights.size(); ++i)
    if (highlights[i - 1].position > highlights[i].position) fuzz::broken("highlights out of chapter order");
  for (const auto& h : highlights)
    if (h.text.empty()) fuzz::broken("an empty highlight");
  std::string title = answer->is_object() && answer->contains("title") && (*answer)["title"].is_string()
                          ? (*answer)["title"].get<std::string>()
                          : "书";
  const std::string name = books::highlight_note_name(title);
  if (name.find('/') != std::string::npos || name.size() < 4 || name.compare(name.size() - 3, 3, ".md") != 0)
    fuzz::broken("a note name that is not one Markdown file name");
  (void)books::compose_highlight_note("CB_1", title, "作者", "2026-06-01", highlights);
  return 0;
}
