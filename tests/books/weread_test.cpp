// WeRead gateway lookups and the highlight sync, against a local fake gateway.
#include <gtest/gtest.h>

#include <filesystem>

#include "books/books.hpp"
#include "lib/fsx.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

using testing_support::ScopedEnv;
using testing_support::TempHome;

namespace {

// Makes n bytes that begin with the JPEG signature FF D8 FF; n must be at least 3. The filler is
// plain 'x', so the encoded form can be worked out by hand.
std::string jpeg(size_t n) {
  std::string b(n, 'x');
  b[0] = '\xFF', b[1] = '\xD8', b[2] = '\xFF';
  return b;
}

// One fake server plays both the gateway and the picture site. The key has spaces around it on
// purpose, and the time zone and clock are pinned so that the date written into notes is
// 2026-03-01. Declaration order matters: the endpoints need the server's address, and vault needs
// home.
struct Gateway {
  fake::FakeServer server;
  ScopedEnv endpoint{"VESKOS_ENDPOINT_WEREAD", server.url()};
  ScopedEnv douban{"VESKOS_ENDPOINT_DOUBAN", server.url()};
  ScopedEnv key{"WEREAD_API_KEY", "  k-123 "};
  ScopedEnv tz{"TZ", "UTC"};
  ScopedEnv now{"VESKOS_NOW", "2026-03-01T08:00:00Z"};
  TempHome home;
  std::string vault = home.path() + "/Vault";
  Gateway() {
    testing_support::edit_config([&](config::AppConfig& c) { c.vault_dir = vault; });
  }
  // Answers each gateway call by its api_name.
  void answer(std::function<fake::Reply(const json&)> f) {
    // The handler keeps a copy of f, but whatever f captured by reference must live as long as the
    // server is being called. The body has to be valid JSON, as json::parse throws otherwise.
    server.on("POST", "/api/agent/gateway", [f](const fake::RawRequest& r) { return f(json::parse(r.body)); });
  }
  // Leaves out picture downloads, so an index into the result counts gateway calls alone.
  std::vector<fake::RawRequest> gateway_calls() const {
    std::vector<fake::RawRequest> out;
    for (auto& r : server.requests())
      if (r.path == "/api/agent/gateway") out.push_back(r);
    return out;
  }
};

// A value counts only if something is left after trimming. The environment wins when it does; a
// blank one falls through to the setting, and two blanks give no key at all.
TEST(WereadKey, EnvironmentThenSettingBothTrimmed) {
  TempHome home;
  struct Case {
    std::optional<std::string> env;
    std::string setting;
    std::optional<std::string> want;
  } cases[] = {
      {"  abc\n", "zzz", "abc"},
      {"   ", "key-from-settings\n", "key-from-settings"},
      {std::nullopt, " s ", "s"},
      {"\t", " ", std::nullopt},
  };
  for (const auto& c : cases) {
    // Made anew in each round, so a row's environment holds for that row only; nullopt means the
    // variable is not set.
    ScopedEnv env("WEREAD_API_KEY", c.env);
    testing_support::edit_config([&](config::AppConfig& a) { a.weread_api_key = c.setting; });
    EXPECT_EQ(books::weread_key(), c.want) << c.setting;
  }
}

TEST(WereadGateway, NoKeySendsNothing) {
  Gateway g;
  // Takes away the key that Gateway set for this test.
  ScopedEnv key("WEREAD_API_KEY", std::nullopt);
  auto r = books::weread_gateway(books::gateway_body("/readdata/detail"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no weread key");
  auto sync = books::weread_sync_highlights();
  // The callers treat the missing key differently: the sync fails with a message for the user, the
  // search succeeds without a book, and the statistics succeed with null. The last check shows
  // that none of them reached the network.
  EXPECT_EQ(sync.error(), "未配置微信读书 key");
  auto search = books::weread_search_book("x");
  ASSERT_TRUE(search);
  EXPECT_FALSE(*search);
  EXPECT_EQ(books::weread_read_stats().value(), json(nullptr));
  EXPECT_EQ(g.server.request_count(), 0u);
}

TEST(ImageDataUrl, AcceptsOnlyLargeEnoughKnownImages) {
  std::string png(2000, 'p');
  png.replace(0, 4, "\x89PNG");
  std::string webp(2000, 'w');
  webp.replace(0, 4, "RIFF");
  webp.replace(8, 4, "WEBP");
  // Keeps the RIFF start but changes bytes 8 to 11, since RIFF also holds other formats. Both
  // marks are needed for image/webp.
  std::string riff_other = webp;
  riff_other.replace(8, 4, "AVI ");
  std::string gif(5000, 'g');
  gif.replace(0, 6, "GIF89a");
  // The size limit lies between 1000 bytes, refused, and 1001, accepted. The GIF is well above it
  // and is refused for its format.
  struct Case {
    std::string bytes;
    std::optional<std::string> media;
  } cases[] = {{jpeg(1000), std::nullopt}, {jpeg(1001), "image/jpeg"}, {png, "image/png"},
               {webp, "image/webp"},       {riff_other, std::nullopt},  {gif, std::nullopt}};
  for (const auto& c : cases) {
    auto url = books::image_data_url(c.bytes);
    ASSERT_EQ(url.has_value(), c.media.has_value()) << c.bytes.substr(0, 4);
    if (url) {
      EXPECT_EQ(url->rfind("data:" + *c.media + ";base64,", 0), 0u);
    }
  }
  // The prefix data:image/jpeg;base64, is 23 characters long, so the check starts at the first
  // encoded byte. Eight characters hold six bytes: FF D8 FF gives /9j/ and xxx gives eHh4.
  EXPECT_EQ(books::image_data_url(jpeg(1002)).value().substr(23, 8), "/9j/eHh4");
}

TEST(WereadSearch, SendsTheGatewayBodyAndFillsTheBook) {
  Gateway g;
  std::string cover_base = g.server.url() + "/img";
  // The search asks for the t9_ size of the cover first. Failing that request forces the step back
  // to the s_ address the gateway gave.
  g.server.on("GET", "/img/t9_", [](const fake::RawRequest&) { return fake::Reply::text("nope", "text/plain", 404); });
  g.server.on("GET", "/img/s_", [](const fake::RawRequest&) { return fake::Reply::text(jpeg(1500), "image/jpeg"); });
  // The first result has no books, so the lookup has to move on to the second to find one.
  g.answer([&](const json&) {
    return fake::Reply::json(R"({"results":[{"books":[]},{"books":[{"bookInfo":{"title":"夜航西飞","author":"柏瑞尔",
      "cover":")" + cover_base + R"(/s_abc.jpg","deepLink":"weread://b/1","newRating":873}}]}]})");
  });

  auto r = books::weread_search_book("  West with  the Night ");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  auto j = (*r)->to_json();
  EXPECT_EQ(j["title"], "夜航西飞");
  EXPECT_EQ(j["deep_link"], "weread://b/1");
  EXPECT_EQ(j["rating"], 873);
  EXPECT_EQ(j["cover"].get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);
  // Collected by iteration because lookups by name, as above, would not notice a changed key
  // order.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "author", "cover", "deep_link", "rating"}));

  auto reqs = g.server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The keyword goes out exactly as typed, with its outer and double spaces. The text comparison
  // also fixes the key order, with skill_version last.
  EXPECT_EQ(reqs[0].body,
            R"({"api_name":"/store/search","keyword":"  West with  the Night ","count":3,"skill_version":"1.0.4"})");
  // The key was set as "  k-123 ", so this shows it is trimmed before use.
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer k-123");
  EXPECT_EQ(reqs[1].path, "/img/t9_abc.jpg");
  EXPECT_EQ(reqs[2].path, "/img/s_abc.jpg");
  EXPECT_EQ(reqs[2].header("User-Agent"), books::kWereadUa);
  EXPECT_EQ(reqs[2].header("Referer"), g.server.url() + "/");
}

TEST(WereadSearch, NoHitAndRatingTable) {
  Gateway g;
  // The third row shows that the first book found decides: it has no bookInfo, and the complete
  // book in the next result is not tried. An answer with errcode and no results is a miss, not an
  // error. Ratings of -3 and 8.5 become null, while the whole number 873 was kept in the test
  // above.
  struct Case {
    std::string answer;
    bool hit;
    json rating;
  } cases[] = {
      {R"({"results":[]})", false, nullptr},
      {R"({"errcode":-1})", false, nullptr},
      {R"({"results":[{"books":[{"noInfo":1}]},{"books":[{"bookInfo":{"title":"b"}}]}]})", false, nullptr},
      {R"({"results":[{"books":[{"bookInfo":{"title":"a","newRating":-3}}]}]})", true, nullptr},
      {R"({"results":[{"books":[{"bookInfo":{"title":"a","newRating":8.5}}]}]})", true, nullptr},
  };
  for (const auto& c : cases) {
    g.server.push(fake::Reply::json(c.answer));
    auto r = books::weread_search_book("t");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->has_value(), c.hit) << c.answer;
    if (c.hit) {
      EXPECT_EQ((*r)->to_json()["rating"], c.rating);
      EXPECT_EQ((*r)->cover, "");  // no cover, no download
    }
  }
  // One request for each row, so no row led to a second lookup or a cover download.
  EXPECT_EQ(g.server.request_count(), std::size(cases));
}

TEST(WereadStats, ReadsTheDetailAnswer) {
  Gateway g;
  // Queued replies are used up in order: the empty object answers the first call, the filled one
  // the second.
  g.server.push(fake::Reply::json("{}"));
  g.server.push(fake::Reply::json(R"({"totalReadTime":3725,"readDays":4,"readStat":null})"));
  // Missing fields get defaults, 0 and 0 and an empty list, but a readStat that is present and
  // null stays null, as the next check shows.
  EXPECT_EQ(jsonx::compact(books::weread_read_stats().value()), R"({"total_read_time":0,"read_days":0,"stat":[]})");
  EXPECT_EQ(jsonx::compact(books::weread_read_stats().value()),
            R"({"total_read_time":3725,"read_days":4,"stat":null})");
  EXPECT_EQ(g.server.requests()[0].body, R"({"api_name":"/readdata/detail","skill_version":"1.0.4"})");
  g.server.push(fake::Reply::json("not json"));
  auto bad = books::weread_read_stats();
  ASSERT_FALSE(bad);
  // Only the prefix is compared, which leaves the parser's own wording free to change.
  EXPECT_EQ(bad.error().rfind("parse: ", 0), 0u) << bad.error();
}

TEST(Highlights, OrderAndNoteName) {
  // Chapters are ordered by chapterIdx, not by chapterUid: chapter 20 has index 1, so C comes
  // before the marks of chapter 10 with index 3. Within a chapter the given order stays, B before
  // A. Texts are trimmed and blank ones dropped. Z names an unknown chapter and gets position
  // 9999, which puts it last.
  json marks = json::parse(R"({
    "chapters":[{"chapterUid":10,"chapterIdx":3,"title":"三"},{"chapterUid":20,"chapterIdx":1,"title":"一"}],
    "updated":[{"markText":"B","chapterUid":10},{"markText":" C ","chapterUid":20},{"markText":"  "},
               {"markText":"Z","chapterUid":99},{"markText":"A","chapterUid":10}]})");
  auto h = books::order_highlights(marks);
  std::vector<std::string> texts;
  for (auto& x : h) texts.push_back(x.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"C", "B", "A", "Z"}));
  EXPECT_EQ(h[3].position, 9999u);

  EXPECT_EQ(books::highlight_note_name("a/b: c?"), "微信读书划线-a-b- c-.md");
  EXPECT_EQ(books::highlight_note_name(" 书名 \\*\"<>|  "), "微信读书划线-书名 ------.md");
  EXPECT_EQ(books::highlight_note_name(""), "微信读书划线-.md");
}

TEST(HighlightSync, WritesNotesAndSkipsUnchangedBooks) {
  Gateway g;
  g.answer([](const json& body) {
    // The notebook list holds four kinds of entry: a full book, one with a numeric title and no
    // sort, one with an empty id, and one whose only mark is blank.
    const std::string api = body["api_name"];
    if (api == "/user/notebooks")
      return fake::Reply::json(R"({"books":[
        {"bookId":"b1","sort":17,"book":{"title":"Say \"Hi\"  ","author":"A \"B\""}},
        {"bookId":"b2","book":{"title":7}},
        {"bookId":"","sort":3},
        {"bookId":"b3","sort":5,"book":{"title":"空"}}]})");
    const std::string id = body["bookId"];
    if (id == "b1")
      return fake::Reply::json(R"({"chapters":[{"chapterUid":1,"chapterIdx":3,"title":"后"},
          {"chapterUid":2,"chapterIdx":1,"title":"前"},{"chapterUid":3,"chapterIdx":2,"title":"前"}],
        "updated":[{"markText":"x\ny","chapterUid":1},{"markText":"p","chapterUid":2},
          {"markText":"q","chapterUid":3},{"markText":"r","chapterUid":42}]})");
    if (id == "b2") return fake::Reply::json(R"({"updated":[{"markText":"only"}]})");
    return fake::Reply::json(R"({"updated":[{"markText":"   "}]})");
  });
  auto r = books::weread_sync_highlights();
  ASSERT_TRUE(r) << r.error();
  // b1 gives four marks and b2 one, which makes 5. b3 has no usable text and is not counted as a
  // book, yet total_with_notes is the length of the whole list, the entry without an id included.
  EXPECT_EQ(jsonx::compact(*r), R"({"books":2,"highlights":5,"total_with_notes":4,"errors":0})");
  EXPECT_EQ(g.gateway_calls()[1].body,
            R"({"api_name":"/book/bookmarklist","bookId":"b1","skill_version":"1.0.4"})");
  EXPECT_EQ(g.gateway_calls()[0].body, R"({"api_name":"/user/notebooks","count":50,"skill_version":"1.0.4"})");

  const std::string dir = g.vault + "/wiki/Books/";
  // In the front matter the title loses its quotes, which would end the quoted value early, while
  // the heading keeps them and the file name turns them into dashes. The two chapters titled 前 are
  // neighbours by index and share one heading. The line break in a mark becomes a space, as it
  // would break the list item, and the mark of unknown chapter 42 goes into a last section.
  EXPECT_EQ(g.home.read("Vault/wiki/Books/微信读书划线-Say -Hi-.md"),
            "---\ntype: weread-highlights\nbook_id: \"b1\"\ntitle: \"Say Hi  \"\nauthor: \"A B\"\n"
            "synced_at: 2026-03-01\nhighlights: 4\n---\n\n# Say \"Hi\"   · 微信读书划线\n"
            "\n## 前\n\n- p\n- q\n\n## 后\n\n- x y\n\n## (未分章)\n\n- r\n");
  // A title that is not a string falls back to the book's id for the note name.
  EXPECT_TRUE(std::filesystem::exists(dir + "微信读书划线-b2.md"));
  EXPECT_FALSE(std::filesystem::exists(dir + "微信读书划线-空.md"));
  // b3 is remembered although it has no note, so it is not fetched again until its sort changes.
  // The missing sort of b2 is stored as 0.
  EXPECT_EQ(json::parse(g.home.read(".veskshots/weread_sync.json")),
            json::parse(R"({"b1":17,"b2":0,"b3":5})"));
  // Readable and writable by the owner only.
  EXPECT_EQ(testing_support::file_mode(g.home.path() + "/.veskshots/weread_sync.json"), 0600u);

  auto again = books::weread_sync_highlights();
  EXPECT_EQ(jsonx::compact(again.value()), R"({"books":0,"highlights":0,"total_with_notes":4,"errors":0})");
  // The second run finds each sort equal to the stored marker, b2's missing one included, and asks
  // for no marks.
  EXPECT_EQ(g.gateway_calls().size(), 5u);  // 1 + 3 books, then the list alone
}

TEST(HighlightSync, AFailingBookKeepsEarlierNotesAndTheOldState) {
  Gateway g;
  g.home.write(".veskshots/weread_sync.json", R"({"old":1})");
  g.answer([](const json& body) {
    if (body["api_name"] == "/user/notebooks")
      return fake::Reply::json(R"({"books":[{"bookId":"b1","book":{"title":"一"}},
        {"bookId":"b2","book":{"title":"二"}},{"bookId":"b3","book":{"title":"三"}}]})");
    // An HTML error page for the third book comes after two good ones. The failure is met when the
    // body is parsed, hence the parse: prefix, and it ends the whole sync.
    if (body["bookId"] == "b3") return fake::Reply::text("<html>", "text/html", 502);
    return fake::Reply::json(R"({"updated":[{"markText":"m"}]})");
  });
  auto r = books::weread_sync_highlights();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("parse: ", 0), 0u) << r.error();
  EXPECT_TRUE(g.home.exists("Vault/wiki/Books/微信读书划线-一.md"));
  EXPECT_TRUE(g.home.exists("Vault/wiki/Books/微信读书划线-二.md"));
  // The state is written only when the run gets through the list. Since b1 and b2 have no marker
  // in it, a later run fetches them again instead of taking them as done.
  EXPECT_EQ(g.home.read(".veskshots/weread_sync.json"), R"({"old":1})");
}

// Two books of one title never share a note: the first keeps the title's
// name, the other's name adds its id, whatever order later lists give. A
// book whose note cannot be written is not synced, and the answer counts it.
TEST(HighlightSync, BooksOfOneTitleKeepNotesOfTheirOwn) {
  Gateway g;
  // Captured by reference below, so changing list between runs changes what the fake gateway
  // reports.
  json list = json::parse(R"([{"bookId":"101","sort":1,"book":{"title":"三体"}},
                              {"bookId":"202","sort":1,"book":{"title":"三体"}}])");
  g.answer([&](const json& body) {
    if (body["api_name"] == "/user/notebooks") return fake::Reply::json(json{{"books", list}}.dump());
    const std::string id = body["bookId"];
    // The current sort is put into the mark's text, so a note shows both which book it belongs to
    // and which run wrote it.
    int sort = 0;
    for (const auto& b : list)
      if (b["bookId"] == id) sort = b["sort"];
    // The braces read from the inside out: a key and value, an object around them, and an array
    // around that, giving {"updated":[{"markText":"..."}]}.
    return fake::Reply::json(json{{"updated", {{{"markText", "from " + id + " sort " + std::to_string(sort)}}}}}.dump());
  });
  const std::string dir = "Vault/wiki/Books/";
  const std::string first = dir + "微信读书划线-三体.md", second = dir + "微信读书划线-三体-202.md";
  // Checks the book id as well as the text, so swapped notes would be caught. The count of two
  // makes sure no run leaves a third file behind.
  auto expect_notes = [&](int sort) {
    EXPECT_NE(g.home.read(first).find("book_id: \"101\"\n"), std::string::npos);
    EXPECT_NE(g.home.read(first).find("- from 101 sort " + std::to_string(sort) + "\n"), std::string::npos);
    EXPECT_NE(g.home.read(second).find("- from 202 sort " + std::to_string(sort) + "\n"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(g.vault + "/wiki/Books"), {}), 2);
  };
  EXPECT_EQ(jsonx::compact(books::weread_sync_highlights().value()),
            R"({"books":2,"highlights":2,"total_with_notes":2,"errors":0})");
  expect_notes(1);

  // Both changed, listed the other way round: each keeps its note.
  list = json::parse(R"([{"bookId":"202","sort":2,"book":{"title":"三体"}},
                         {"bookId":"101","sort":2,"book":{"title":"三体"}}])");
  EXPECT_EQ(jsonx::compact(books::weread_sync_highlights().value()),
            R"({"books":2,"highlights":2,"total_with_notes":2,"errors":0})");
  expect_notes(2);

  // The second book's note is a link leading out of the vault: not written,
  // not synced (the state keeps its old marker), counted.
  std::filesystem::remove(g.home.path() + "/" + second);
  // The link's target does not exist yet. Writing through the link would create outside.md, so its
  // absence below proves that nothing was written there.
  std::filesystem::create_symlink(g.home.path() + "/outside.md", g.home.path() + "/" + second);
  // After the reversal above, entry 0 is book 202. Book 101 keeps sort 2 and is skipped, which is
  // why the answer shows 0 books and 1 error.
  list[0]["sort"] = 3;
  EXPECT_EQ(jsonx::compact(books::weread_sync_highlights().value()),
            R"({"books":0,"highlights":0,"total_with_notes":2,"errors":1})");
  EXPECT_FALSE(g.home.exists("outside.md"));
  // Because 202 still has marker 2 while the list says 3, the next run will try it again.
  EXPECT_EQ(json::parse(g.home.read(".veskshots/weread_sync.json")), json::parse(R"({"101":2,"202":2})"));
}

TEST(HighlightSync, ABrokenStateFileIsKeptAsideAndEveryBookFetched) {
  Gateway g;
  // A negative marker makes the state file unusable, although it is valid JSON. The list reports
  // the same -1, which ends up stored as 0.
  g.home.write(".veskshots/weread_sync.json", R"({"b1":-1})");
  g.answer([](const json& body) {
    if (body["api_name"] == "/user/notebooks") return fake::Reply::json(R"({"books":[{"bookId":"b1","sort":-1}]})");
    return fake::Reply::json(R"({"updated":[]})");
  });
  EXPECT_EQ(jsonx::compact(books::weread_sync_highlights().value()),
            R"({"books":0,"highlights":0,"total_with_notes":1,"errors":0})");
  const auto aside = fsx::set_aside_this_run();
  // Checked first because back() on an empty list is undefined. The last entry is used, as earlier
  // tests in the same process may have added their own.
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(aside.back().original, g.home.path() + "/.veskshots/weread_sync.json");
  // The copy must hold the old content unchanged, since the original path is overwritten by the
  // new state.
  EXPECT_EQ(*fsx::read_file(aside.back().copy), R"({"b1":-1})");
  EXPECT_EQ(json::parse(g.home.read(".veskshots/weread_sync.json")), json::parse(R"({"b1":0})"));
}

}  // namespace
