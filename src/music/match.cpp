/*
 * Derives the search texts from a title and decides whether a search hit is close enough to what
 * was wanted. Both sides of a comparison go through normalise, so case, blanks and brackets do not
 * count. Matching is by containment in either direction, which lets a short title match a longer,
 * decorated one.
 */
#include <algorithm>
#include <array>

#include "lib/utext.hpp"
#include "music/music.hpp"

namespace music {

namespace {

size_t char_len(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::vector<std::string> split_title_candidates(const std::string& title) {
  const std::string t = utext::trim(title);
  std::vector<std::string> out{t};
  const std::array<std::pair<const char*, const char*>, 2> pairs{{{"（", "）"}, {"(", ")"}}};
  for (const auto& [open, close] : pairs) {
    size_t o = t.find(open);
    // Taking the first opening and the last closing bracket treats several groups as one: "A (B)
    // (C)" gives the inner text "B) (C" and the outer text "A".
    size_t c = t.rfind(close);
    if (o == std::string::npos || c == std::string::npos || o >= c) continue;
    const size_t olen = std::char_traits<char>::length(open);
    const size_t clen = std::char_traits<char>::length(close);
    std::string inner = utext::trim(t.substr(o + olen, c - o - olen));
    if (!inner.empty()) out.push_back(inner);
    std::string outer = utext::trim(t.substr(0, o) + t.substr(c + clen));
    if (!outer.empty()) out.push_back(outer);
  }
  std::vector<std::string> dedup;
  // Only neighbours are compared: "A (A)" yields "A (A)" and a single "A". The whole title stays
  // first, even when it is empty.
  for (auto& s : out)
    if (dedup.empty() || dedup.back() != s) dedup.push_back(std::move(s));
  return dedup;
}

std::vector<std::string> search_terms(const std::vector<std::string>& candidates, const std::string& artist) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(artist.empty() ? c : c + " " + artist);
  return out;
}

std::string normalise(const std::string& s) {
  static const std::array<std::string_view, 8> kBrackets{"(", ")", "（", "）", "[", "]", "【", "】"};
  const std::string lower = utext::lower(s);
  std::string out;
  for (size_t i = 0; i < lower.size();) {
    // Steps by whole UTF-8 characters so that a three-byte full-width bracket can be compared as
    // one; the minimum keeps a sequence cut off at the end inside the string.
    size_t n = std::min(char_len(static_cast<unsigned char>(lower[i])), lower.size() - i);
    std::string_view ch(lower.data() + i, n);
    i += n;
    if (utext::is_blank(ch)) continue;
    if (std::find(kBrackets.begin(), kBrackets.end(), ch) != kBrackets.end()) continue;
    out += ch;
  }
  return out;
}

bool music_match_plausible(const std::string& hit_title, const std::string& hit_artist,
                           const std::vector<std::string>& candidates, const std::string& wanted_artist) {
  const std::string t = normalise(hit_title);
  if (!t.empty()) {
    for (const auto& cand : candidates) {
      const std::string c = normalise(cand);
      if (c.empty()) continue;
      if (t.find(c) != std::string::npos || c.find(t) != std::string::npos) return true;
    }
  }
  const std::string a = normalise(hit_artist);
  const std::string w = normalise(wanted_artist);
  // An artist match is enough when no title matched. Empty texts are excluded because an empty
  // string is found in every string.
  return !a.empty() && !w.empty() && (a.find(w) != std::string::npos || w.find(a) != std::string::npos);
}

}  // namespace music
