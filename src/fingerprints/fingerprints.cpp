/*
 * Mines the classification cache for recurring names and domains and ranks them by frequency and
 * by how many clusters they appear in. discover passes each cache entry to mine_entry, which adds
 * the entry's entities and the domains found in its caption to one tally keyed by text and kind.
 * Captions are split into tokens, trimmed and tested as domains on the way. discover then drops
 * weak tallies, scores the rest and cuts the sorted list to the limit.
 */
#include "fingerprints/fingerprints.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "classify/cache.hpp"
#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "lib/utext.hpp"
#include "taxonomy/taxonomy.hpp"

namespace fingerprint {

namespace {

// Matching folds ASCII case but not spacing, which is why "VS Code" and "VSCode" both have an
// entry.
constexpr std::string_view kWellKnown[] = {
    "Notion",  "Figma",   "Cursor",  "GitHub", "VS Code",  "VSCode",     "Obsidian", "Slack",   "Claude",  "ChatGPT",
    "OpenAI",  "Anthropic", "Gemini", "Midjourney", "Discord", "微信",   "支付宝",   "淘宝",    "京东",    "抖音",
    "小红书",  "知乎",    "B站",     "哔哩哔哩", "微博",    "美团",       "飞书",     "钉钉",    "腾讯",    "阿里云",
    "百度",    "Apple",   "iPhone",  "Mac",    "macOS",    "iOS",        "Google",   "YouTube", "Twitter", "X",
    "Instagram", "Spotify", "Netflix", "Steam", "Python",  "Rust",       "React",    "Vercel",  "Cloudflare"};

constexpr std::string_view kDomainEndings[] = {".com", ".cn", ".app", ".io", ".dev", ".net", ".org", ".ai", ".co"};

// Caption separators besides white space.
constexpr UChar32 kSeparators[] = {',',    0xFF0C, 0x3001, ';',    0xFF1B, '(',    ')',  0xFF08,
                                   0xFF09, 0x3010, 0x3011, 0x300C, 0x300D, '"',    '\'', '`'};

// The lower bound is in bytes and the upper one in code points: a lone ASCII letter is too short,
// while a single Chinese character, three bytes in UTF-8, passes.
constexpr size_t kMinNameBytes = 2;
constexpr size_t kMaxNameChars = 30;
// "x.com" has exactly five bytes and passes; "a.cn" has four and does not.
constexpr size_t kMinDomainBytes = 5;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Decodes `s` into (code point, byte offset, byte length) steps.
template <class F>
void each_char(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves `i` past the character and sets `c` negative for an ill-formed sequence. The
    // callbacks still see such bytes, hence the `c >= 0` tests before the Unicode property
    // lookups.
    U8_NEXT(p, i, n, c);
    f(c, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
}

size_t char_count(std::string_view s) {
  size_t k = 0;
  each_char(s, [&](UChar32, size_t, size_t) { ++k; });
  return k;
}

bool is_separator(UChar32 c) {
  if (c >= 0 && u_isUWhiteSpace(c)) return true;
  return std::find(std::begin(kSeparators), std::end(kSeparators), c) != std::end(kSeparators);
}

// Letters of every script count, so trimming keeps Chinese characters; domain_char is the
// stricter, ASCII test.
bool is_alnum(UChar32 c) {
  return c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0);
}

bool domain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The returned views point into `caption`, which must outlive them. Adjacent separators yield no
// empty token: in "Figma, ab.io" the comma at 5 closes "Figma", the space at 6 adds nothing
// because `begin` is already 6, and the tail "ab.io" is added after the loop.
std::vector<std::string_view> caption_tokens(std::string_view caption) {
  std::vector<std::string_view> out;
  size_t begin = 0;
  each_char(caption, [&](UChar32 c, size_t at, size_t len) {
    if (!is_separator(c)) return;
    if (at > begin) out.push_back(caption.substr(begin, at - begin));
    begin = at + len;
  });
  if (begin < caption.size()) out.push_back(caption.substr(begin));
  return out;
}

// Trims from both ends everything but letters, digits, "-" and ".".
std::string_view trim_to_word(std::string_view token) {
  // Starting with `first` at the end and `last` at 0 makes a token without any kept character come
  // out empty. For "<ab.io>" they become 1 and 6, giving "ab.io"; characters between the two ends
  // are not filtered.
  size_t first = token.size(), last = 0;
  each_char(token, [&](UChar32 c, size_t at, size_t len) {
    if (!is_alnum(c) && c != '-' && c != '.') return;
    first = std::min(first, at);
    last = at + len;
  });
  if (first >= last) return {};
  return token.substr(first, last - first);
}

std::optional<std::string> as_domain(std::string_view token) {
  std::string_view word = trim_to_word(token);
  if (word.size() < kMinDomainBytes || word.find('.') == std::string_view::npos) return std::nullopt;
  std::string d(word);
  // Lower-casing comes before the two tests below, since both the endings and domain_char know
  // only lower-case letters. "Example.COM" thus becomes "example.com", while "新app.io" has a
  // listed ending but fails on its first character.
  for (char& ch : d) ch = ascii_lower(ch);
  const bool ending = std::any_of(std::begin(kDomainEndings), std::end(kDomainEndings), [&](std::string_view e) {
    return d.size() >= e.size() && d.compare(d.size() - e.size(), e.size(), e) == 0;
  });
  if (!ending || !std::all_of(d.begin(), d.end(), domain_char)) return std::nullopt;
  return d;
}

// `count` rises with each occurrence, while the set keeps a cluster once, so its size is the
// spread.
struct Tally {
  uint32_t count = 0;
  std::set<std::string> categories;  // ordered by byte value
};
using Key = std::pair<std::string, std::string>;  // (text, kind)

void mine_entry(const json& entry, const std::vector<taxonomy::RuntimeCluster>& clusters,
                std::map<Key, Tally>& tally) {
  if (!entry.is_object()) return;
  auto cat = entry.find("category");
  if (cat == entry.end() || !cat->is_string()) return;
  const std::string& category = cat->get_ref<const std::string&>();
  // Unclassified, noise and unknown clusters have no drawer and do not count.
  auto cluster = taxonomy::runtime_in(clusters, category);
  if (!cluster || !cluster->drawer_file) return;

  // The kind is part of the key, so the same text found as an entity and as a caption domain is
  // tallied separately.
  auto add = [&](std::string text, const char* kind) {
    Tally& t = tally[{std::move(text), kind}];
    ++t.count;
    t.categories.insert(category);
  };

  if (auto ents = entry.find("entities"); ents != entry.end() && ents->is_array()) {
    for (const auto& e : *ents) {
      if (!e.is_string()) continue;
      std::string name = utext::trim(e.get_ref<const std::string&>());
      // Names are measured after trimming and keep their case, so two spellings that differ in
      // case are separate candidates.
      if (name.size() < kMinNameBytes || char_count(name) > kMaxNameChars || is_well_known(name)) continue;
      add(std::move(name), "name");
    }
  }
  if (auto cap = entry.find("caption"); cap != entry.end() && cap->is_string()) {
    // Each matching token counts, so a domain written twice in one caption adds two.
    for (std::string_view token : caption_tokens(cap->get_ref<const std::string&>())) {
      auto domain = as_domain(token);
      if (domain && !is_well_known(*domain)) add(std::move(*domain), "domain");
    }
  }
}

}  // namespace

json Candidate::to_json() const {
  json j = json::object();
  j["text"] = text;
  j["kind"] = kind;
  j["count"] = count;
  j["spread"] = spread;
  j["categories"] = categories;
  j["score"] = score;
  return j;
}

// Compares the whole text, so "figma" matches but "figma.com" does not.
bool is_well_known(std::string_view text) {
  const std::string t = utext::trim(text);
  return std::any_of(std::begin(kWellKnown), std::end(kWellKnown),
                     [&](std::string_view w) { return ascii_iequal(t, w); });
}

std::vector<Candidate> discover(size_t limit) {
  // A missing file, one caught mid-rewrite or otherwise unparsable reads as {}.
  const json cache = classify::load_classify_cache();
  // Fetched once, so all entries are judged against the same cluster list.
  const auto clusters = taxonomy::all_clusters();
  std::map<Key, Tally> tally;
  for (const auto& [id, entry] : cache.items()) mine_entry(entry, clusters, tally);

  std::vector<Candidate> out;
  for (auto& [key, t] : tally) {
    const uint32_t spread = static_cast<uint32_t>(t.categories.size());
    // A domain needs two sightings, even within one cluster. A name needs three across at least
    // two clusters: five sightings in a single cluster are dropped.
    const bool keep = key.second == "domain" ? t.count >= 2 : (t.count >= 3 && spread >= 2);
    if (!keep) continue;
    Candidate c;
    c.text = key.first;
    c.kind = key.second;
    c.count = t.count;
    c.spread = spread;
    c.categories.assign(t.categories.begin(), t.categories.end());
    // The root damps frequency so that spread weighs more: 9 sightings in 2 clusters score 3 + 4 =
    // 7, behind 4 sightings in 3 clusters with 2 + 6 = 8.
    c.score = std::sqrt(static_cast<double>(c.count)) + 2.0 * spread;
    out.push_back(std::move(c));
  }
  // Equal scores keep the map's order, by text and then kind, so the cut at `limit` is repeatable
  // for the same cache.
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

void register_commands(cmd::Table& t) {
  t.task("discover_fingerprints", [](cmd::Args&) -> Result<json> {
    json out = json::array();
    // Sends at most ten candidates, best first; when nothing qualifies the page gets an empty
    // array.
    for (const auto& c : discover(10)) out.push_back(c.to_json());
    return out;
  });
}

}  // namespace fingerprint
