// Douban covers: the query list and the suggest lookup against a fake site.
#include <gtest/gtest.h>

#include "books/books.hpp"
#include "lib/url.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

using testing_support::ScopedEnv;

namespace {

using Qs = std::vector<std::string>;

// The queries are the trimmed title, the part before the first separator, and the first 12
// characters, with repeats dropped. Characters are counted, not bytes: the thirty-character title
// is cut after its twelfth. "Dune, Frank " is 12 long and is trimmed again to "Dune, Frank". A
// blank title still gives one empty query, and full-width spaces are trimmed like plain ones.
TEST(DoubanQueries, CutsTheTitleWithoutRepeats) {
  const std::string thirty = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  struct Case {
    std::string title;
    Qs want;
  } cases[] = {
      {"活着 - 余华", {"活着 - 余华", "活着"}},
      {"活着。好书", {"活着。好书", "活着"}},
      {"   ", {""}},
      {thirty, {thirty, "一二三四五六七八九十一二"}},
      {"Dune, Frank Herbert", {"Dune, Frank Herbert", "Dune", "Dune, Frank"}},
      {"　三体　", {"三体"}},
  };
  for (const auto& c : cases) EXPECT_EQ(books::douban_queries(c.title), c.want) << c.title;
}

// The server is declared first because the endpoint's initializer needs its address.
struct Site {
  fake::FakeServer server;
  ScopedEnv endpoint{"VESKOS_ENDPOINT_DOUBAN", server.url()};
  testing_support::TempHome home;
  // Gives the queries in order of arrival and still percent-encoded, so tests compare them with
  // url_encode. Each target must contain ?q=, since the search result is used unchecked.
  std::vector<std::string> suggest_queries() const {
    std::vector<std::string> out;
    for (auto& r : server.requests())
      if (r.path == "/j/subject_suggest") out.push_back(r.target.substr(r.target.find("?q=") + 3));
    return out;
  }
};

TEST(DoubanCover, TriesQueriesUntilAPictureAndPrefersTheLargeOne) {
  Site s;
  std::string big(1200, 'j');
  big.replace(0, 3, "\xFF\xD8\xFF");
  // Counts the lookups so that each query meets a different answer: an empty list, then an entry
  // with an empty picture, then a usable one. The first two must not end the search.
  int suggest = 0;
  s.server.on("GET", "/j/subject_suggest", [&](const fake::RawRequest&) {
    ++suggest;
    if (suggest == 1) return fake::Reply::json("[]");
    if (suggest == 2) return fake::Reply::json(R"([{"pic":"","title":"x"}])");
    return fake::Reply::json(R"([{"pic":")" + s.server.url() +
                             R"(/view/subject/s/public/s1.jpg","title":"红楼梦","url":"https://b/1","id":"1",
                                  "author_name":null,"sub_title":"曹雪芹"}])");
  });
  // The suggestion names the small picture under /s/, but only /l/ is served, so a hit proves the
  // address was rewritten.
  s.server.on("GET", "/view/subject/l/public/", [&](const fake::RawRequest&) { return fake::Reply::text(big, "image/jpeg"); });

  auto hit = books::fetch_douban_book_cover("红楼梦 - 曹雪芹。这本书很好看啊");
  ASSERT_TRUE(hit);
  // /9j/ is base64 for the bytes FF D8 FF that big starts with.
  EXPECT_EQ(hit->pic.rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  json j = hit->to_json();
  j.erase("pic");
  // author_name is null here, so the author comes from sub_title.
  EXPECT_EQ(jsonx::compact(j), R"({"title":"红楼梦","url":"https://b/1","id":"1","author":"曹雪芹"})");
  EXPECT_EQ(hit->to_json().begin().key(), "pic");
  EXPECT_EQ(s.suggest_queries(), (Qs{url_encode("红楼梦 - 曹雪芹。这本书很好看啊"), url_encode("红楼梦"), url_encode("红楼梦 - 曹雪芹。这本")}));
  auto reqs = s.server.requests();
  EXPECT_EQ(reqs[0].header("User-Agent"), books::kSafariUa);
  EXPECT_EQ(reqs.back().path, "/view/subject/l/public/s1.jpg");
}

TEST(DoubanCover, BothDownloadsFailingKeepsTheLargeAddress) {
  Site s;
  s.server.on("GET", "/j/subject_suggest", [&](const fake::RawRequest&) {
    return fake::Reply::json(R"([{"pic":")" + s.server.url() + R"(/p/s_ratio_poster/public/a.jpg","id":5}])");
  });
  s.server.on("GET", "/p/", [](const fake::RawRequest&) { return fake::Reply::text("tiny", "image/jpeg"); });
  auto hit = books::fetch_douban_book_cover("书");
  ASSERT_TRUE(hit);
  // With no picture data to embed, the rewritten address is returned instead. The numeric id is
  // not converted and becomes an empty string.
  EXPECT_EQ(hit->pic, s.server.url() + "/p/l_ratio_poster/public/a.jpg");
  EXPECT_EQ(hit->id, "");
  // One suggest lookup, as a one-character title gives a single query, plus the two picture
  // downloads.
  EXPECT_EQ(s.server.request_count(), 3u);
}

TEST(DoubanCover, NothingFoundOrSiteDownIsNull) {
  Site s;
  s.server.on("GET", "/j/", [](const fake::RawRequest&) { return fake::Reply::json(R"({"msg":"rate limited"})"); });
  EXPECT_FALSE(books::fetch_douban_book_cover("活着 - 余华"));
  // An object in place of a list counts as no result, so the second query is still sent. The
  // 12-character cut equals the whole title and adds no third.
  EXPECT_EQ(s.suggest_queries().size(), 2u);
  // Overrides the endpoint that Site set, so the lookup now fails at the connection and must still
  // end without a hit or an exception.
  ScopedEnv down("VESKOS_ENDPOINT_DOUBAN", "http://127.0.0.1:1");
  EXPECT_FALSE(books::fetch_douban_book_cover("活着"));
}

}  // namespace
