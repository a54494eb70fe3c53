// The harvest lists, their orders and caps, the research plans, the counts
// and the two flag commands, over hand-written state files in a temporary
// home (classifications.json, processed.json, vault attachments and plans).
#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>

#include "config/config.hpp"
#include "harvest/harvest.hpp"
#include "vault/processed_store.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testing_support::invoke;
using testing_support::ScopedEnv;
using testing_support::TempHome;

namespace {

// Fixture for tests that write state files straight into a temporary home and read the answers
// through the command layer. Helpers for writing are const because they change files, not the
// fixture, so a test can rewrite a file between two calls and ask again. Tests that need an entry
// in several places tie it together by uuid: the key in both JSON files, and the base name of the
// attachment or plan.
class HarvestTest : public ::testing::Test {
 protected:
  TempHome home;
  // Pins today to 2026-06-10, on which the week count in the Stats test depends.
  ScopedEnv now{"VESKOS_NOW", "2026-06-10T12:00:00"};
  // Points the configured vault at the folder that attachment() and plan() write to; if the two
  // paths differed, image and plan lookups would find nothing. The ASSERT is fatal, and googletest
  // skips the test body after a fatal failure in SetUp.
  void SetUp() override {
    config::AppConfig c = config::cfg();
    c.vault_dir = home.path() + "/vault";
    c.digest_root = home.path() + "/digest";
    ASSERT_TRUE(config::save_cfg(c));
  }
  void cache(const json& j) const { home.write(".veskshots/classifications.json", j.dump()); }
  json read_cache() const { return json::parse(home.read(".veskshots/classifications.json")); }
  void processed(const json& j) const { home.write(".veskshots/processed.json", j.dump()); }
  // Returns the absolute path so that a test can compare it with image_path. The content is just
  // the bytes "img", so what matters to these tests is the file's name and extension.
  std::string attachment(const std::string& name) const {
    home.write("vault/attachments/" + name, "img");
    return home.path() + "/vault/attachments/" + name;
  }
  // Sets the modification time by hand because the research list is ordered by it, and files
  // written in quick succession could otherwise tie. An ASSERT that fails here leaves this helper
  // but does not end the calling test.
  void plan(const std::string& name, const std::string& text, time_t mtime = 1000) const {
    home.write("vault/.plans/" + name, text);
    const std::string p = home.path() + "/vault/.plans/" + name;
    utimbuf t{mtime, mtime};
    ASSERT_EQ(::utime(p.c_str(), &t), 0);
  }
  // Uses EXPECT and not ASSERT because googletest's fatal macros only work in functions returning
  // void. After a refusal the failure is recorded and the test goes on with whatever value the
  // answer holds.
  json call(const std::string& name, const json& args = json::object()) const {
    auto a = invoke(name, args);
    EXPECT_TRUE(a.ok) << a.error();
    return a.value;
  }
  // A null argument leaves "keys" out of the call altogether; a test that wants to send an
  // explicit null has to use call(). A braced json{"books"} is a one-element array, which is the
  // shape the command takes.
  json harvest(const json& keys = nullptr) const {
    return call("get_harvest", keys.is_null() ? json::object() : json{{"keys", keys}});
  }
};

// Keeps the order of the list, so comparing the result checks sorting as well as membership.
std::vector<std::string> uuids(const json& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i["uuid"].get<std::string>());
  return out;
}

// A six-digit code wins over letters even when the letters come first: "TSLA 目标价 600519 再看" gives
// 600519. The digit run must be exactly six long, so 1234567 gives nothing. Words such as USD and
// GPU are passed over and the search goes on: in "12345 短码 GPU BABA" five digits are too few, GPU
// is skipped and BABA is the answer. Full-width letters do not count as letters.
TEST(ExtractTicker, Cases) {
  struct Case {
    const char* text;
    std::optional<std::string> ticker;
  };
  const std::vector<Case> cases = {
      {"看好贵州茅台600519明年", "600519"},
      {"1234567", std::nullopt},
      {"NVDA财报超预期", "NVDA"},
      {"TSLA 目标价 600519 再看", "600519"},
      {"AI 和 PE 估值", std::nullopt},
      {"USD/CNY 汇率", std::nullopt},
      {"AAPL USD", "AAPL"},
      {"ABCDEF 六个字母", std::nullopt},
      {"iPhone 发布", std::nullopt},
      {"USDC", std::nullopt},
      {"", std::nullopt},
      {"ＡＢＣ 全角 XYZ", "XYZ"},
      {"12345 短码 GPU BABA", "BABA"},
  };
  for (const auto& c : cases) EXPECT_EQ(harvest::extract_ticker(c.text), c.ticker) << c.text;
}

TEST_F(HarvestTest, SelectionRules) {
  // Most entries sit on one side of a single rule. "gone" has a title, a caption and an
  // attachment, but its listened flag keeps it out of music and its song title out of media. m2
  // has a blank title and listened set to false, which count as no song and not listened. Length
  // is measured in characters, not bytes: e9 has nine characters (27 bytes in UTF-8) and is left
  // out, while e10 has ten and is listed. "x" shows that categories match by exact case, and "bad"
  // that a non-object entry is skipped without failing the call.
  cache({
      {"gone", {{"category", "media"}, {"caption", "看过的电影"}, {"music_title", "Song"}, {"listened", true}}},
      {"m1", {{"category", "media"}, {"caption", " 想看 流浪地球 "}, {"music_title", "  Theme  "}, {"music_artist", " song identified "}}},
      {"m2", {{"category", "media"}, {"caption", "三体 电视剧"}, {"music_title", "  "}, {"listened", false}}},
      {"m3", {{"category", "media"}, {"caption", "heic only"}}},
      {"m4", {{"category", "media"}, {"caption", "两种格式"}}},
      {"s1", {{"category", "inspiration"}, {"caption", "海报配色"}, {"music_title", "Blue"}, {"music_artist", "Song Identified"}}},
      {"i1", {{"category", "inspiration"}, {"caption", "排版参考"}}},
      {"i2", {{"category", "inspiration"}, {"caption", " "}}},
      {"b1", {{"category", "book"}, {"caption", "三体"}, {"book_status", 5}}},
      {"p1", {{"category", "portfolio"}, {"caption", "我的 app"}}},
      {"k11", {{"category", "reference"}, {"caption", "一二三四五六七八九十一"}}},
      {"k12", {{"category", "reference"}, {"caption", "一二三四五六七八九十一二"}}},
      {"k12b", {{"category", "reference"}, {"caption", "一二三四五六七八九十一二"}}},
      {"t1", {{"category", "investing"}, {"caption", "关注 600519"}}},
      {"e9", {{"category", "watch"}, {"caption", "一二三四五六七八九"}}},
      {"e10", {{"category", "watch"}, {"caption", "一二三四五六七八九十"}}},
      {"x", {{"category", "Media"}, {"caption", "wrong case"}}},
      {"bad", 5},
  });
  // k12 and k12b have the same caption and are both accepted, so the link alone decides that just
  // k12 is listed as knowledge. m1 was soft-deleted but still has a record and an attachment, and
  // its song is expected with in_vault true.
  processed({{"m1", {{"action", "delete_soft"}}},
             {"s1", {{"action", "accept"}, {"obsidian_uri", "obsidian://s1"}}},
             {"k12", {{"action", "accept"}, {"obsidian_uri", "obsidian://k12"}}},
             {"k12b", {{"action", "accept"}}}});
  attachment("m1.jpeg");
  const std::string m4 = attachment("m4.jpeg");
  attachment("m4.png");
  const std::string m2 = attachment("m2.png");
  attachment("m3.heic");
  // Gives m3 an image outside the attachments, in a format that would otherwise do, so its absence
  // from media shows that this list looks in the attachments alone.
  home.write(".veskshots/imports/m3.png", "img");
  const std::string s1 = attachment("s1.jpg");
  attachment("i2.png");
  attachment("gone.png");
  const std::string p1 = attachment("p1.png");

  const json h = harvest();
  // Titles and artists are trimmed. The artist of m1 is the placeholder "song identified" once
  // trimmed and becomes null, while "Song Identified" on s1 differs in case and is kept as a name.
  // Both songs are in the vault, so title order puts Blue before Theme.
  EXPECT_EQ(h["music"], json::parse(R"([
    {"uuid":"s1","title":"Blue","artist":"Song Identified","in_vault":true},
    {"uuid":"m1","title":"Theme","artist":null,"in_vault":true}])"));
  // Whole lists are compared, so an entry that should have been left out fails the test just as a
  // missing one does. The parentheses around the json value are needed because the preprocessor
  // would otherwise split the macro's arguments at the commas inside the braces.
  EXPECT_EQ(h["media"], (json{{{"uuid", "m2"}, {"image_path", m2}, {"caption", "三体 电视剧"}, {"obsidian_uri", nullptr}},
                              {{"uuid", "m4"}, {"image_path", m4}, {"caption", "两种格式"}, {"obsidian_uri", nullptr}}}))
      << "a song goes to music only, a heic attachment or an image elsewhere does not count, jpeg before png";
  // s1 has a song title and is also listed under music: the rule that a song leaves its category
  // list holds for media, not for inspiration.
  EXPECT_EQ(h["inspiration"],
            (json{{{"uuid", "s1"}, {"image_path", s1}, {"caption", "海报配色"}, {"obsidian_uri", "obsidian://s1"}}}))
      << "i1 has no attachment, i2 no caption";
  // A book is listed without any image, unlike media and inspiration, and a book_status that is
  // not text is reported as null.
  EXPECT_EQ(h["books"], (json{{{"uuid", "b1"}, {"image_path", nullptr}, {"caption", "三体"}, {"status", nullptr}}}));
  EXPECT_EQ(h["portfolio"], (json{{{"uuid", "p1"}, {"image_path", p1}, {"caption", "我的 app"}}}));
  EXPECT_EQ(h["knowledge"], (json{{{"uuid", "k12"}, {"caption", "一二三四五六七八九十一二"}, {"obsidian_uri", "obsidian://k12"}}}));
  EXPECT_EQ(h["stocks"], (json{{{"uuid", "t1"}, {"caption", "关注 600519"}, {"ticker", "600519"}}}));
  EXPECT_EQ(h["events"], (json{{{"uuid", "e10"}, {"caption", "一二三四五六七八九十"}}}));

  // A book's image comes from the general lookup, not only the attachments.
  home.write(".veskshots/imports/b1.png", "img");
  EXPECT_EQ(harvest(json{"books"})["books"][0]["image_path"], home.path() + "/.veskshots/imports/b1.png");
}

// The built-in applier's records carry no link of their own: knowledge notes
// filed by it are listed with the link of the note they were filed into, the
// same one the library view shows for them.
TEST_F(HarvestTest, KnowledgeFiledByTheAppItselfLinksToItsNote) {
  // Both reference captions are twelve characters long, so length cannot be what separates them:
  // k2 drops out because its record is a soft delete.
  cache({{"k1", {{"category", "reference"}, {"caption", "一二三四五六七八九十一二"}}},
         {"k2", {{"category", "reference"}, {"caption", "没有归档的长长的知识卡片"}}},
         {"i1", {{"category", "inspiration"}, {"caption", "排版参考"}}}});
  // Builds the records with the store's own function instead of writing the JSON by hand, so they
  // keep the shape that function gives them.
  processed({{"k1", vault::processed_record("accept", std::string("reference"))},
             {"i1", vault::processed_record("accept", std::string("inspiration"))},
             {"k2", vault::processed_record("delete_soft", std::nullopt)}});
  attachment("i1.png");
  const json h = harvest();
  // Fatal, because the lines below index element 0, and reading past the end of a const json array
  // is undefined behaviour.
  ASSERT_EQ(h["knowledge"].size(), 1u) << h["knowledge"].dump();
  EXPECT_EQ(h["knowledge"][0]["uuid"], "k1");
  const json library = call("list_library");
  std::map<std::string, json> links;
  for (const auto& row : library) links[row["uuid"].get<std::string>()] = row["obsidian_uri"];
  // Without this check a null link on both sides would compare equal below. Indexing the map with
  // a uuid the library did not return also yields null.
  ASSERT_TRUE(links["k1"].is_string());
  EXPECT_EQ(h["knowledge"][0]["obsidian_uri"], links["k1"]);
  EXPECT_EQ(h["inspiration"][0]["obsidian_uri"], links["i1"]);
}

// Ids and sort keys run against each other so that sorting by id cannot pass by accident. Titles
// fall from T200 to T176 as song ids rise, and every fifth song (T200, T195, T190, T185, T180) is
// in the vault. Sorted, those five come first from T180 up, then T176 opens the second group; of
// 25 songs 20 remain.
TEST_F(HarvestTest, OrdersAndCaps) {
  json c = json::object(), p = json::object();
  for (int i = 0; i < 25; ++i) {
    const std::string id = "song" + std::to_string(100 + i);
    c[id] = {{"music_title", "T" + std::to_string(200 - i)}};
    if (i % 5 == 0) p[id] = {{"action", "accept"}};
  }
  // Eleven captions that mention tomorrow, one more than the cap of ten, so the last id, ev-d20,
  // falls off. The undated ids start with "ev-a" and would come first if the list were sorted by
  // id alone.
  for (int i = 0; i < 11; ++i) c["ev-d" + std::to_string(10 + i)] = {{"category", "watch"}, {"caption", "明天晚上的发布会直播看看"}};
  for (int i = 0; i < 5; ++i) c["ev-a" + std::to_string(i)] = {{"category", "watch"}, {"caption", "something to watch 123"}};
  // Expected order is reading, then no known status, then finished, with ids in order inside a
  // group. "Reading" with a capital is not a known status, so bk-a sits beside bk-b, which has
  // none.
  c["bk-c"] = {{"category", "book"}, {"caption", "c"}, {"book_status", "finished"}};
  c["bk-b"] = {{"category", "book"}, {"caption", "b"}};
  c["bk-z"] = {{"category", "book"}, {"caption", "z"}, {"book_status", "reading"}};
  c["bk-a"] = {{"category", "book"}, {"caption", "a"}, {"book_status", "Reading"}};
  cache(c);
  processed(p);

  const json h = harvest();
  ASSERT_EQ(h["music"].size(), 20u);
  std::vector<std::string> titles;
  for (const auto& m : h["music"]) titles.push_back(m["title"]);
  EXPECT_EQ(std::vector<std::string>(titles.begin(), titles.begin() + 6),
            (std::vector<std::string>{"T180", "T185", "T190", "T195", "T200", "T176"}))
      << "in-vault songs first, each group by title";
  EXPECT_EQ(h["events"].size(), 10u);
  for (const auto& e : h["events"]) EXPECT_EQ(e["uuid"].get<std::string>().substr(0, 4), "ev-d");
  EXPECT_EQ(h["events"][0]["uuid"], "ev-d10");
  EXPECT_EQ(uuids(h["books"]), (std::vector<std::string>{"bk-z", "bk-a", "bk-b", "bk-c"}));

  // With fewer dated events the undated ones follow them.
  c.erase("ev-d10");
  for (int i = 11; i < 20; ++i) c.erase("ev-d" + std::to_string(i));
  cache(c);
  EXPECT_EQ(uuids(harvest()["events"]),
            (std::vector<std::string>{"ev-d20", "ev-a0", "ev-a1", "ev-a2", "ev-a3", "ev-a4"}));
}

TEST_F(HarvestTest, KeysChooseTheLists) {
  // The entries fill exactly three lists: a song, a stock and, through the plan below, a research
  // item. Any other list that turns up non-empty is therefore an error.
  cache({{"s", {{"music_title", "x"}}}, {"t", {{"category", "investing"}, {"caption", "NVDA"}}}});
  processed({{"s", {{"action", "accept"}, {"category", "media"}}}});
  plan("s.md", "---\ntitle: Plan\n---\nbody\n");
  const std::vector<std::string> order = {"music", "research", "inspiration", "media", "knowledge",
                                          "stocks", "events", "books", "portfolio", "stats"};
  struct Case {
    json keys;
    std::vector<std::string> filled;
  };
  // Null and an empty array both mean every list. An array of unknown names is not the same as an
  // empty one: it selects nothing and does not fall back to everything.
  const std::vector<Case> cases = {
      {nullptr, {"music", "research", "stocks"}},
      {json::array(), {"music", "research", "stocks"}},
      {{"music"}, {"music"}},
      {{"stats"}, {}},
      {{"Music", "nothing"}, {}},
      {{"research", "stocks"}, {"research", "stocks"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys.dump());
    // The harvest() helper drops a null, so the explicit null goes through call() instead.
    const json h = c.keys.is_null() ? call("get_harvest", {{"keys", nullptr}}) : harvest(c.keys);
    std::vector<std::string> keys, filled;
    // The answer always has the same ten members in the same order, and a list that was not asked
    // for is present but empty. Stats are left out of "filled" because they are computed whatever
    // the keys say, which the total of 1 below confirms.
    for (const auto& [k, v] : h.items()) {
      keys.push_back(k);
      if (k != "stats" && !v.empty()) filled.push_back(k);
    }
    EXPECT_EQ(keys, order);
    EXPECT_EQ(filled, c.filled);
    EXPECT_EQ(h["stats"]["total"], 1);
  }
}

TEST_F(HarvestTest, ResearchPlans) {
  cache({{"cap", {{"caption", "  cached caption  "}}}});
  processed({{"lf", {{"action", "accept"}, {"obsidian_uri", "obsidian://lf"}}}});
  const std::string body = "# Heading\n\nSome **bold** summary line\nmore\n";
  // The second, blank title must not replace the first one. Quotes around the title are dropped,
  // and the summary is the first body line that is neither blank nor a heading, with its bold
  // marks removed. The CRLF plan below has to give the same title and summary.
  plan("lf.md", "---\nuuid: lf\ntitle: \"Quoted title\"\ntitle:   \n---\n" + body, 3000);
  std::string crlf = "---\r\ntitle: \"Quoted title\"\r\n---\r\n# Heading\r\n\r\nSome **bold** summary line\r\n";
  plan("crlf.md", crlf, 2000);
  // Headings and a rule leave no summary, but the cached caption, trimmed, supplies a title and
  // keeps the plan in the list. empty.md has neither and is dropped, although its time of 5000
  // would have put it first.
  plan("cap.md", "## only headings\n---\n", 4000);
  // With no title in the file and no cached caption, the title is taken from the summary and cut
  // shorter than the summary itself.
  plan("long.md", std::string(30, 'x') + "\n", 1500);
  plan("empty.md", "# nothing here\n", 5000);
  // The front matter is never closed, so its title is still read but the lines also count as body:
  // the opening rule is skipped and "title: Unclosed" becomes the summary.
  plan("open.md", "---\ntitle: Unclosed\nline two\n", 1000);
  // The newest time of all, so this file would head the list if the .md extension were not
  // required. The nested plan below checks that subfolders are not searched.
  plan("notmd.txt", "---\ntitle: no\n---\n", 9000);
  home.write("vault/.plans/regions/r.md", "nested");

  const json r = harvest(json{"research"})["research"];
  EXPECT_EQ(r, json::parse(R"([
    {"uuid":"cap","title":"cached caption","summary":"","obsidian_uri":null,"mtime":4000},
    {"uuid":"lf","title":"Quoted title","summary":"Some bold summary line","obsidian_uri":"obsidian://lf","mtime":3000},
    {"uuid":"crlf","title":"Quoted title","summary":"Some bold summary line","obsidian_uri":null,"mtime":2000},
    {"uuid":"long","title":"xxxxxxxxxxxxxxxxxxxxxxxx","summary":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx","obsidian_uri":null,"mtime":1500},
    {"uuid":"open","title":"Unclosed","summary":"title: Unclosed","obsidian_uri":null,"mtime":1000}])"));

  // Twelve more plans on top of the five already listed make 17, which the cap brings down to ten.
  for (int i = 0; i < 12; ++i) plan("n" + std::to_string(i) + ".md", "text\n", 100 + i);
  EXPECT_EQ(harvest(json{"research"})["research"].size(), 10u);
}

TEST_F(HarvestTest, Stats) {
  EXPECT_EQ(harvest()["stats"], json::parse(R"({"total":0,"week":0,"top_category":null,"top_count":0})"));
  // With today at 2026-06-10, a is exactly seven days old and counts for the week, while b at
  // eight days does not; with c that makes 2. The total of 4 is a, b, c and f: both kinds of
  // delete are left out, but a record without an action is not. Had the deletes counted, media
  // would lead with three against two for tool. The numeric category and ts of f are ignored.
  processed({
      {"a", {{"action", "accept"}, {"category", "tool"}, {"ts", "2026-06-03"}}},
      {"b", {{"action", "change"}, {"category", "tool"}, {"ts", "2026-06-02"}}},
      {"c", {{"action", "personal"}, {"category", "media"}, {"ts", "2026-06-10"}}},
      {"d", {{"action", "delete_hard"}, {"category", "media"}, {"ts", "2026-06-10"}}},
      {"e", {{"action", "delete_soft"}, {"category", "media"}, {"ts", "2026-06-10"}}},
      {"f", {{"category", 3}, {"ts", 20260610}}},
  });
  EXPECT_EQ(harvest(json{"stats"})["stats"], json::parse(R"({"total":4,"week":2,"top_category":"tool","top_count":2})"));
  // A file that does not parse reads as no records at all; the command still succeeds.
  home.write(".veskshots/processed.json", "{broken");
  EXPECT_EQ(harvest()["stats"]["total"], 0);
}

TEST_F(HarvestTest, ListenedFlag) {
  cache({{"a", {{"uuid", "a"}, {"caption", "c"}}}, {"b", 5}});
  EXPECT_EQ(call("mark_listened", {{"uuid", "a"}, {"value", true}}), nullptr);
  EXPECT_EQ(read_cache()["a"], json::parse(R"({"uuid":"a","caption":"c","listened":true})"));
  // An unknown uuid is answered like a success, but nothing may be added to the cache, which the
  // check on "zz" below confirms. set_book_status refuses in the same situation.
  EXPECT_EQ(call("mark_listened", {{"uuid", "zz"}, {"value", true}}), nullptr);
  // An entry that is not an object takes no flag: the answer names the file.
  auto wrong = invoke("mark_listened", {{"uuid", "b"}, {"value", true}});
  ASSERT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.error().starts_with(home.data_dir() + "/classifications.json 里截图 \"b\" 的条目类型不对,没有写入"))
      << wrong.error();
  EXPECT_FALSE(read_cache().contains("zz"));
  EXPECT_EQ(read_cache()["b"], 5);

  // Compares the dumped text because member order matters here. Clearing the flag removes the
  // member, and the last member moves into the gap: uuid, listened, caption, book_status becomes
  // uuid, book_status, caption. Clearing it again changes nothing.
  cache({{"a", json::parse(R"({"uuid":"a","listened":true,"caption":"c","book_status":"reading"})")}});
  call("mark_listened", {{"uuid", "a"}, {"value", false}});
  EXPECT_EQ(read_cache()["a"].dump(), R"({"uuid":"a","book_status":"reading","caption":"c"})");
  call("mark_listened", {{"uuid", "a"}, {"value", false}});
  EXPECT_EQ(read_cache()["a"].dump(), R"({"uuid":"a","book_status":"reading","caption":"c"})");
}

TEST_F(HarvestTest, BookStatus) {
  struct Case {
    const char* before;
    json status;
    const char* after;
  };
  // Finished also sets listened, and reading removes it; an unknown word such as "Reading", or no
  // status, removes both members. Existing members are changed in place and new ones go to the
  // end. In the third case book_status is appended after x, then removing listened moves it into
  // the second slot, which gives uuid, book_status, x.
  const std::vector<Case> cases = {
      {R"({"uuid":"b"})", "finished", R"({"uuid":"b","book_status":"finished","listened":true})"},
      {R"({"listened":false,"book_status":"reading","x":1})", "finished", R"({"listened":true,"book_status":"finished","x":1})"},
      {R"({"uuid":"b","listened":true,"x":1})", "reading", R"({"uuid":"b","book_status":"reading","x":1})"},
      {R"({"uuid":"b","book_status":"reading","listened":true,"x":1})", "Reading", R"({"uuid":"b","x":1})"},
      {R"({"uuid":"b","book_status":"finished","listened":true,"x":1})", nullptr, R"({"uuid":"b","x":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    cache({{"b", json::parse(c.before)}});
    json args = {{"uuid", "b"}};
    // A null in the table stands for a call without the argument, not for one that sends null.
    if (!c.status.is_null()) args["status"] = c.status;
    EXPECT_EQ(call("set_book_status", args), nullptr);
    EXPECT_EQ(read_cache()["b"].dump(), c.after);
  }

  const std::string text = R"({"b":5})";
  home.write(".veskshots/classifications.json", text);
  auto missing = invoke("set_book_status", {{"uuid", "0123456789-missing"}, {"status", "reading"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error(), "uuid 0123456789-missing 不在 cache");
  auto bad = invoke("set_book_status", {{"uuid", "b"}, {"status", "reading"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error(), "bad entry");
  EXPECT_EQ(home.read(".veskshots/classifications.json"), text) << "refusals leave the file alone";
}

// Library rows: the word tests are exact (case included) and the caption is
// kept as stored.
TEST_F(HarvestTest, LibraryRowsAreCaseExact) {
  // Rows come newest first by ts, so e leads and b ends the list. "Accept" with a capital is not
  // an accepted record and the numeric category of f drops its row, while an empty category and an
  // unknown one are passed through as stored.
  processed({
      {"a", {{"action", "Accept"}, {"category", "tool"}, {"ts", "1"}}},
      {"b", {{"action", "accept"}, {"category", ""}, {"ts", "2"}}},
      {"c", {{"action", "accept"}, {"category", "Knowledge"}, {"ts", "3"}}},
      {"d", {{"action", "accept"}, {"category", "Noise"}, {"ts", "4"}}},
      {"e", {{"action", "accept"}, {"category", "removed-cluster"}, {"ts", "5"}}},
      {"f", {{"action", "accept"}, {"category", 7}, {"ts", "6"}}},
  });
  cache({{"e", {{"caption", "  spaced  "}}}});
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& r : call("list_library")) rows.emplace_back(r["uuid"], r["category"]);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"e", "removed-cluster"}, {"d", "Noise"}, {"c", "Knowledge"}, {"b", ""}}));
  EXPECT_EQ(call("list_library")[0]["caption"], "  spaced  ");
}

}  // namespace
