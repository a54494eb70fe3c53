// Title candidates, search terms, the plausibility rule and find_music
// against fake NetEase and iTunes search services.
#include <gtest/gtest.h>

#include "lib/json.hpp"
#include "lib/url.hpp"
#include "music/music.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

using testing_support::ScopedEnv;

namespace {

using Strs = std::vector<std::string>;

// Each expected list starts with the trimmed title. For a bracket pair it adds the text inside,
// then the title with the pair cut out. "A（B）(A)" does this for the full-width pair first ("B",
// "A(A)") and then for the ASCII pair ("A", "A（B）"). Repeats and empty remainders are dropped, as
// "A（A）" and "（Live）" show. Square brackets do not split, and a blank title still yields one empty
// candidate.
TEST(TitleCandidates, BracketsSplitOnTheTrimmedTitle) {
  struct Case {
    std::string title;
    Strs want;
  } cases[] = {
      {" 夜航（Live） ", {"夜航（Live）", "Live", "夜航"}},
      {"Song (feat. X) [Remix]", {"Song (feat. X) [Remix]", "feat. X", "Song  [Remix]"}},
      {"（Live）", {"（Live）", "Live"}},
      {"A（A）", {"A（A）", "A"}},
      {"A（B）(A)", {"A（B）(A)", "B", "A(A)", "A", "A（B）"}},
      {"a)b(c", {"a)b(c"}},
      {"x (a) y (b) z", {"x (a) y (b) z", "a) y (b", "x  z"}},
      {"   ", {""}},
  };
  // A pair runs from the first opening bracket to the last closing one, so "x (a) y (b) z" gives
  // "a) y (b" inside and "x  z" outside. In "a)b(c" the closing bracket comes first, so there is
  // no pair.
  for (const auto& c : cases) EXPECT_EQ(music::split_title_candidates(c.title), c.want) << c.title;
  EXPECT_EQ(music::search_terms({"夜航（Live）", "Live", "夜航"}, "乐队甲"),
            (Strs{"夜航（Live） 乐队甲", "Live 乐队甲", "夜航 乐队甲"}));
  // With no artist the candidates stay as they are, without a trailing space.
  EXPECT_EQ(music::search_terms({"夜航", "Live"}, ""), (Strs{"夜航", "Live"}));
}

// Either test is enough: the hit's title contains a candidate, or its artist matches the wanted
// one. Case, repeated spaces and the full-width space make no difference. Empty text must not
// count as contained in everything: the candidate "【 】" and an empty wanted artist both match
// nothing.
TEST(Plausible, TitleContainmentThenArtist) {
  struct Case {
    std::string hit_title, hit_artist;
    Strs cands;
    std::string wanted;
    bool want;
  } cases[] = {
      {"Night Flight (Live Version)", "", {"Night Flight"}, "", true},
      {"晨雾", "乐队甲", {"夜航"}, "乐队甲", true},
      {"夜航", "", {"夜航"}, "", true},
      {"晨雾", "乐队甲", {"夜航"}, "", false},
      {"晨雾", "", {"【 】", "夜航"}, "", false},
      {"（）", "The Band", {"x"}, "the  band", true},
      {"NIGHT　flight", "", {"night-flight", "Night Flight"}, "", true},
      {"Yesterday", "Beatles", {}, "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(music::music_match_plausible(c.hit_title, c.hit_artist, c.cands, c.wanted), c.want) << c.hit_title;
}

// Members are initialised in declaration order, so both servers exist before their url() goes into
// the environment, and they are destroyed after the two ScopedEnv members.
struct Services {
  fake::FakeServer netease, itunes;
  ScopedEnv e1{"VESKOS_ENDPOINT_NETEASE", netease.url()};
  ScopedEnv e2{"VESKOS_ENDPOINT_ITUNES", itunes.url()};
  testing_support::TempHome home;
};

TEST(FindMusic, NeteaseFirstWithAUsableId) {
  Services s;
  s.netease.push(fake::Reply::json(R"({"code":400})"));
  // The first three songs each fail differently: a fractional id, an empty id, and a title and
  // artist that do not fit. The J delimiter is needed because (Live)" would end a plain raw
  // string.
  s.netease.push(fake::Reply::json(R"J({"result":{"songs":[
      {"id":1.5,"name":"夜航","artists":[{"name":"乐队甲"}]},
      {"id":"","name":"夜航"},
      {"id":98765,"name":"别的歌","artists":[]},
      {"id":4242,"name":"夜航 (Live)","artists":[{"name":"x"}]}]}})J"));
  EXPECT_EQ(music::find_music("夜航（Live）", std::string("乐队甲")), std::optional<std::string>("netease:4242"));
  auto reqs = s.netease.requests();
  // The 400 answer uses up the first term and the second term finds 4242, so the third term is not
  // sent.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/search/get/web?s=" + url_encode("夜航（Live） 乐队甲") + "&type=1&limit=3");
  EXPECT_FALSE(reqs[0].has_header("User-Agent"));
  EXPECT_EQ(s.itunes.request_count(), 0u);
}

// The title gives three terms, and all three go to NetEase before iTunes is asked. The first
// iTunes hit fits but has no trackViewUrl, so the search goes on to the second term, whose https
// link comes back with the music scheme.
TEST(FindMusic, AppleAfterEveryNeteaseQueryWithTheMusicScheme) {
  Services s;
  s.netease.on("GET", "/", [](const fake::RawRequest&) { return fake::Reply::json(R"({"result":{"songs":[]}})"); });
  s.itunes.push(fake::Reply::json(R"({"resultCount":1,"results":[{"trackName":"Yesterday","artistName":"The Beatles"}]})"));
  s.itunes.push(fake::Reply::json(
      R"J({"resultCount":1,"results":[{"trackName":"Yesterday (Remastered)","trackViewUrl":"https://music.apple.com/cn/album/1?i=2"}]})J"));
  EXPECT_EQ(music::find_music("Yesterday (Remastered)", std::nullopt),
            std::optional<std::string>("music://music.apple.com/cn/album/1?i=2"));
  EXPECT_EQ(s.netease.request_count(), 3u);
  auto reqs = s.itunes.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/search?term=Yesterday%20%28Remastered%29&country=cn&media=music&limit=3");
}

// A search answer decides what the player hand-off opens: a track address
// that is not the music service's own is passed over.
TEST(FindMusic, OnlyTheMusicServicesOwnLinksArePassedOn) {
  // Each entry breaks the link rule in its own way: another scheme, another host, the expected
  // host only as user info before @ or as a prefix of a longer name, plain http, an embedded
  // newline, or nothing at all.
  const std::string hostile[] = {"file:///tmp/x.desktop", "https://evil.example/x",
                                 "https://music.apple.com@evil.example/x", "https://music.apple.com.evil.example/x",
                                 "http://music.apple.com/x", "javascript:alert(1)", "itms://x",
                                 "https://music.apple.com/x\n--help", ""};
  for (const auto& bad : hostile) {
    SCOPED_TRACE(bad);
    Services s;
    s.netease.on("GET", "/", [](const fake::RawRequest&) { return fake::Reply::json(R"({"result":{"songs":[]}})"); });
    s.itunes.on("GET", "/", [&bad](const fake::RawRequest&) {
      // The rejected link comes first and a good one second, both with a fitting title, so the
      // expected result shows that one bad entry is skipped without giving up the whole answer.
      json r = {{"resultCount", 2},
                {"results",
                 {{{"trackName", "Yesterday"}, {"trackViewUrl", bad}},
                  {{"trackName", "Yesterday"}, {"trackViewUrl", "https://music.apple.com/cn/album/1?i=2"}}}}};
      return fake::Reply::json(r.dump());
    });
    EXPECT_EQ(music::find_music("Yesterday", std::nullopt),
              std::optional<std::string>("music://music.apple.com/cn/album/1?i=2"));
  }
}

TEST(FindMusic, BothServicesDownIsNull) {
  Services s;
  // These override the addresses Services has just set. With nothing listening on that port the
  // connection fails, and the result must be null, not an error.
  ScopedEnv e1{"VESKOS_ENDPOINT_NETEASE", "http://127.0.0.1:1"};
  ScopedEnv e2{"VESKOS_ENDPOINT_ITUNES", "http://127.0.0.1:1"};
  EXPECT_EQ(music::find_music("夜航（Live）", std::nullopt), std::nullopt);
}

}  // namespace
