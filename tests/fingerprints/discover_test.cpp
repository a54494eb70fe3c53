// Fingerprint discovery on small classification-cache fixtures, through the
// real command table.
#include <gtest/gtest.h>

#include <set>

#include "fingerprints/fingerprints.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

using testing_support::invoke;
using testing_support::TempHome;

namespace {

// The category is raw JSON rather than a string so that fixtures can also hold null or a number.
struct Entry {
  json category;
  std::vector<std::string> entities;
  std::string caption;
};

// `times` copies of one classification.
std::vector<Entry> rep(int times, Entry e) { return std::vector<Entry>(static_cast<size_t>(times), e); }

// Leaves the caption empty, so an entry built here can only yield name candidates; caption_in does
// the reverse with an empty entity list.
Entry name_in(const char* cat, const char* name) { return {cat, {name}, ""}; }
Entry caption_in(const char* cat, const char* caption) { return {cat, {}, caption}; }

// Flattens the groups into one cache object. The counter runs on across groups because a repeated
// id would overwrite an earlier entry and lower the counts the cases depend on.
std::string cache_text(const std::vector<std::vector<Entry>>& groups) {
  json cache = json::object();
  int n = 0;
  for (const auto& g : groups)
    for (const auto& e : g) {
      json entry = {{"category", e.category}, {"entities", e.entities}, {"caption", e.caption}};
      cache["uuid-" + std::to_string(n++)] = entry;
    }
  return cache.dump();
}

// "text/kind count×spread [cats] score"
std::string summary(const json& c) {
  std::string cats;
  // Joins the clusters in the order of the answer, so the expected strings also pin that order.
  for (const auto& x : c["categories"]) cats += (cats.empty() ? "" : ",") + x.get<std::string>();
  char score[32];
  // Scores can be irrational, so they are compared as text rounded to three decimals.
  std::snprintf(score, sizeof score, "%.3f", c["score"].get<double>());
  return c["text"].get<std::string>() + "/" + c["kind"].get<std::string>() + " " + std::to_string(c["count"].get<int>()) +
         "x" + std::to_string(c["spread"].get<int>()) + " [" + cats + "] " + score;
}

// Uses a new home for each call, so caches never mix. It also expects success every time, which
// means an unparsable cache must give an empty list rather than an error.
json discover(const std::string& cache) {
  TempHome h;
  h.write(".veskshots/classifications.json", cache);
  auto a = invoke("discover_fingerprints");
  EXPECT_TRUE(a.ok) << a.error();
  return a.value;
}

}  // namespace

TEST(Fingerprints, WellKnownNames) {
  // Case and surrounding whitespace are ignored, but the whole name must match: "Figma AI" is not
  // known although "Figma" is. The full-width letter is not treated as its ASCII counterpart.
  const std::pair<const char*, bool> cases[] = {
      {"Figma", true},  {"figma", true},  {"  FIGMA\t", true}, {"Figma AI", false}, {"vs code", true},
      {"微信", true},   {"微信支付", false}, {"x", true},      {"Ｘ", false},        {"Vesk厨", false},
  };
  for (const auto& [text, known] : cases) EXPECT_EQ(fingerprint::is_well_known(text), known) << text;
}

TEST(Fingerprints, MiningRulesAndThresholds) {
  struct Case {
    const char* name;
    std::string cache;
    std::set<std::string> expected;
  };
  // The expected scores fit the square root of the count plus twice the number of clusters: 3
  // sightings in 2 clusters give 1.732 + 4 = 5.732, and 2 in one cluster give 1.414 + 2 = 3.414.
  // In the case of entries that do not count, junk.com has one valid sighting beside twelve
  // invalid ones. A domain needs two, so counting even one of the twelve would make it appear.
  const Case cases[] = {
      {"well-known names never count, a longer name can",
       cache_text({rep(2, name_in("tool", "Figma")), rep(2, name_in("media", "figma")),
                   rep(2, name_in("tool", "Figma AI")), {name_in("media", "Figma AI")}}),
       {"Figma AI/name 3x2 [media,tool] 5.732"}},
      {"one ASCII character is too short, one CJK character is enough",
       cache_text({rep(2, name_in("tool", "A")), rep(2, name_in("media", "A")), rep(2, name_in("tool", "厨")),
                   {name_in("media", " 厨 ")}}),
       {"厨/name 3x2 [media,tool] 5.732"}},
      {"names need two clusters; longer than 30 characters is dropped",
       cache_text({rep(5, name_in("tool", "SoloApp")), rep(2, name_in("tool", "TwoCluster")),
                   {name_in("reference", "TwoCluster")}, rep(2, name_in("tool", std::string(31, 'y').c_str())),
                   rep(2, name_in("media", std::string(31, 'y').c_str()))}),
       {"TwoCluster/name 3x2 [reference,tool] 5.732"}},
      {"domains: twice in one cluster is enough, once is not",
       cache_text({rep(2, caption_in("tool", "试了 vesk.app 的新版")), {caption_in("tool", "once.io")}}),
       {"vesk.app/domain 2x1 [tool] 3.414"}},
      {"caption tokens: schemes, paths, glued text and other endings yield nothing",
       cache_text({rep(2, caption_in("tool", "https://scheme.com")), rep(2, caption_in("tool", "path.com/a/b")),
                   rep(2, caption_in("tool", "官网veskchef.app")), rep(2, caption_in("tool", "notes.so page.me")),
                   {caption_in("tool", "见「Shout.DEV」,")}, {caption_in("media", "看 SHOUT.dev，好")}}),
       {"shout.dev/domain 2x2 [media,tool] 5.414"}},
      {"unclassified, noise, unknown and malformed entries do not count",
       cache_text({rep(3, caption_in("noise", "junk.com")), rep(3, {"nosuchcluster", {}, "junk.com"}),
                   rep(3, {nullptr, {}, "junk.com"}), rep(3, {42, {}, "junk.com"}),
                   {caption_in("tool", "junk.com")}}),
       {}},
      {"an unparsable cache gives nothing", "{\"u1\": {\"category\": \"tool\", ", {}},
  };
  for (const auto& c : cases) {
    // A set ignores the order of the answer; ranking is checked by the next test.
    std::set<std::string> got;
    for (const auto& cand : discover(c.cache)) got.insert(summary(cand));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Fingerprints, BestTenByScore) {
  // Nine sightings of one domain in one cluster score 3 + 2 = 5; four of a
  // name in three clusters score 2 + 6 = 8 and rank first.
  std::vector<std::vector<Entry>> groups = {
      rep(9, caption_in("tool", "big.com")),
      {name_in("tool", "Vesk厨"), name_in("media", "Vesk厨"), name_in("reference", "Vesk厨"), name_in("tool", "Vesk厨")},
  };
  // Twelve more domains seen twice (score 3.414) make fourteen candidates.
  for (int i = 0; i < 12; ++i) groups.push_back(rep(2, caption_in("tool", ("d" + std::to_string(i) + ".dev").c_str())));
  json got = discover(cache_text(groups));
  // Of the fourteen candidates four must be cut, all from the twelve that tie at 3.414.
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(summary(got[0]), "Vesk厨/name 4x3 [media,reference,tool] 8.000");
  EXPECT_EQ(summary(got[1]), "big.com/domain 9x1 [tool] 5.000");
  // Only the kind is checked here, because which of the tied domains remain, and in what order, is
  // left open.
  for (size_t i = 2; i < got.size(); ++i) EXPECT_EQ(got[i]["kind"], "domain");
  std::vector<std::string> keys;
  // Collects the member names in the order the answer holds them, so the comparison fails on a
  // reordered member as well as on a missing or extra one.
  for (const auto& [k, v] : got[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "kind", "count", "spread", "categories", "score"}));
}
