// The links-file parser and the seed-card naming on arbitrary file text:
// links are found without crashing, each candidate once, and every name made
// from the text is one non-empty file-name component.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "common.hpp"
#include "lib/fsx.hpp"
#include "video/pipeline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace vp = video_pipeline;

  const auto parts = vp::parse_inbox(text);
  std::set<std::string> asked;
  const auto found = vp::collect_candidates(parts.inbox, parts.done, [&](const std::string& url) {
    if (!asked.insert(url).second) fuzz::broken("a link was asked about twice");
    return false;
  });
  std::set<std::string> seen;
  for (const auto& c : found) {
    if (!seen.insert(c.url).second) fuzz::broken("a link came out twice");
    (void)vp::extract_author(c.line);
    (void)vp::extract_saved_at(c.line);
  }
  (void)vp::extract_urls(text);

  const std::string slug = vp::slugify(text, 60);
  if (slug.empty()) fuzz::broken("an empty slug");
  if (fsx::valid_utf8(text) && !fsx::valid_utf8(slug)) fuzz::broken("a slug of UTF-8 text is not UTF-8");
  const std::string card = vp::card_filename("2026-06-01", std::string(text), [](const std::string&) { return false; });
  if (card.empty() || card.find('/') != std::string::npos || card.find('\0') != std::string::npos ||
      card == "." || card == "..")
    fuzz::broken("a card name that is not one file-name component");
  return 0;
}
