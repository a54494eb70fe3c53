// get_today_todos: stamping the cache, the derived lists, their orders and caps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "todos/todos.hpp"

using testing_support::invoke;
using testing_support::ScopedEnv;
using testing_support::TempHome;
using todos::TodoItem;

namespace {

const char* kCache = ".veskshots/classifications.json";
const char* kProcessed = ".veskshots/processed.json";

// Fixes today at 2025-03-20 in UTC and points the vault into the temporary home. The member order
// matters: vault is computed from h.path(), so h has to be declared before it.
struct Home {
  ScopedEnv tz{"TZ", "UTC"};
  ScopedEnv now{"VESKOS_NOW", "2025-03-20T10:00:00Z"};
  TempHome h;
  std::string vault = h.path() + "/Vault";
  // Members are built before this body runs, so the settings are edited with the temporary home
  // already in place.
  Home() {
    testing_support::edit_config([&](config::AppConfig& c) {
      c.vault_dir = vault;
      c.digest_root = h.path() + "/digest";
    });
  }
  json cache() const { return json::parse(h.read(kCache)); }
  // Replacing a file by renaming a new one over it changes the inode even when the contents are
  // identical, which a comparison of the text would miss.
  ino_t cache_inode() const {
    struct stat st {};
    ::stat((h.path() + "/" + kCache).c_str(), &st);
    return st.st_ino;
  }
  // Runs the whole command, including the stamping of the cache file. A failed answer is recorded
  // without stopping the test, because the fatal assertions cannot be used in a function that
  // returns a value.
  json today() const {
    auto a = invoke("get_today_todos");
    EXPECT_TRUE(a.ok) << a.error();
    return a.value;
  }
};

std::vector<std::string> ids(const json& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t["uuid"]);
  return out;
}

// Sets just the fields the sort functions are tested on; the remaining ones keep their defaults.
TodoItem item(const std::string& id, std::optional<std::string> added = std::nullopt, std::optional<bool> done = std::nullopt) {
  TodoItem t;
  t.uuid = id;
  t.added_at = std::move(added);
  t.done = done;
  return t;
}

std::vector<std::string> ids(const std::vector<TodoItem>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.uuid);
  return out;
}

TEST(TodayTodos, StampsAddedAtOnceAndKeepsIt) {
  Home home;
  // Each entry is one stamping case. A date in processed.json wins, and without a usable one today
  // is used: filed gets 2025-03-01, fresh gets 2025-03-20. Null counts as missing, but an empty
  // string counts as set and stays. A value that is not an object is passed over.
  home.h.write(kCache, R"({"filed":{"caption":"a"},"fresh":{"caption":"b"},"nulled":{"added_at":null,"caption":"c"},)"
                       R"("blank":{"caption":"d","added_at":""},"emptyts":{"caption":"e"},"str":"not an object",)"
                       R"("oddts":{"caption":"f"}})");
  // An empty ts and a ts of the wrong type differ: the empty string leaves its entry unstamped,
  // while the number 7 is ignored as if absent, so oddts gets today's date.
  home.h.write(kProcessed, R"({"filed":{"ts":"2025-03-01"},"emptyts":{"ts":""},"oddts":{"ts":7}})");
  // The answer is dropped on purpose; what counts here is the change the call makes to the cache
  // file.
  home.today();
  json c = home.cache();
  EXPECT_EQ(c["filed"]["added_at"], "2025-03-01");
  EXPECT_EQ(c["fresh"]["added_at"], "2025-03-20");
  // Key order in the cache is kept, so a null added_at is filled in at its old position, while a
  // missing one goes to the end.
  EXPECT_EQ(c["nulled"].begin().key(), "added_at");  // replaced where it stood
  EXPECT_EQ(c["nulled"]["added_at"], "2025-03-20");
  EXPECT_EQ(c["blank"]["added_at"], "");
  EXPECT_FALSE(c["emptyts"].contains("added_at"));
  EXPECT_EQ(c["oddts"]["added_at"], "2025-03-20");
  EXPECT_EQ(c["str"], "not an object");
  EXPECT_EQ(c["fresh"].back(), "2025-03-20");  // appended last

  // A second call finds nothing to stamp (the empty-ts entry stays unstamped) and leaves the file alone.
  const ino_t before = home.cache_inode();
  home.today();
  EXPECT_EQ(home.cache_inode(), before);
}

TEST(TodayTodos, DerivedLists) {
  Home home;
  home.h.write("Vault/attachments/tool1.png", "png");
  // The entries probe the rules one by one. A non-blank music_title puts a shot in music and keeps
  // it out of media, so song is listed once, but song3 is in both music and events. The trailer
  // matches no event wording. Entries marked listened or sensitive are left out, as are those
  // whose caption is blank or not a string.
  home.h.write(kCache, R"({
    "tool1": {"category":"tool","caption":"  a tool  ","added_at":"2025-03-02","user_note":"note"},
    "song": {"category":"media","caption":"s","music_title":"Yesterday","music_artist":"The Beatles"},
    "song2": {"category":"other","caption":"s2","music_title":" Yesterday","music_artist":"song identified"},
    "song3": {"category":"watch","caption":"直播","music_title":"Y","music_artist":""},
    "blanksong": {"category":"media","caption":"m","music_title":"  "},
    "ev": {"category":"watch","caption":"周五晚上直播"},
    "trailer": {"category":"watch","caption":"new trailer"},
    "seen": {"category":"watch","caption":"明天发布","listened":true},
    "ref_old": {"category":"reference","caption":"r1"},
    "ref_edge": {"category":"reference","caption":"r2"},
    "secret": {"category":"tool","caption":"x","is_sensitive":true},
    "blank": {"category":"tool","caption":" \n "},
    "numcap": {"category":"tool","caption":5}
  })");
  // Today is 2025-03-20, so these references are 15 and 14 days old. Just the first is due for
  // review: the cutoff is 2025-03-06 and a shot must be strictly older.
  home.h.write(kProcessed, R"({"ref_old":{"ts":"2025-03-05"},"ref_edge":{"ts":"2025-03-06"}})");
  json t = home.today();

  std::vector<std::string> keys;
  for (const auto& [k, v] : t.items()) keys.push_back(k);
  // The comparison is ordered, so the sequence of the lists in the answer is part of the contract.
  EXPECT_EQ(keys, (std::vector<std::string>{"research", "done_research", "music", "media", "events", "review", "manual"}));

  // The caption comes out trimmed, and thumb_path is filled because an image named after the uuid
  // lies in the vault's attachments folder. Compare song below, which has no image and gets null.
  EXPECT_EQ(jsonx::compact(t["research"]),
            R"([{"uuid":"tool1","caption":"a tool","thumb_path":")" + home.vault +
                R"(/attachments/tool1.png","extra":null,"added_at":"2025-03-02","user_note":"note","research_slug":null,)"
                R"("research_title":null,"research_file_path":null,"research_done_at":null,"done":null}])");
  EXPECT_TRUE(t["done_research"].empty());
  EXPECT_EQ(ids(t["music"]), (std::vector<std::string>{"song", "song2", "song3"}));
  EXPECT_EQ(t["music"][0]["extra"], "Yesterday · The Beatles");
  // Blankness is judged ignoring whitespace, yet the title itself is passed on untrimmed. The
  // artist "song identified" is treated as no artist, so no separator follows, just as with the
  // empty artist of song3.
  EXPECT_EQ(t["music"][1]["extra"], " Yesterday");
  EXPECT_EQ(t["music"][2]["extra"], "Y");
  EXPECT_TRUE(t["music"][0]["thumb_path"].is_null());
  EXPECT_EQ(ids(t["media"]), std::vector<std::string>{"blanksong"});
  // In the cache song3 comes before ev, so this result shows that the list is sorted and not left
  // in file order.
  EXPECT_EQ(ids(t["events"]), (std::vector<std::string>{"ev", "song3"}));
  EXPECT_EQ(ids(t["review"]), std::vector<std::string>{"ref_old"});
  EXPECT_EQ(t["review"][0]["extra"], "已存 2025-03-05");
  EXPECT_TRUE(t["manual"].empty());
}

TEST(TodayTodos, NothingToReadGivesEmptyLists) {
  Home home;
  home.h.write(kProcessed, "not json");
  // (A damaged manual todos file is the answer's error: ManualTodos tests it.)
  json t = home.today();
  for (const auto& [k, v] : t.items()) EXPECT_TRUE(v.empty()) << k;
  // With no cache there is nothing to stamp, and the call must not create one.
  EXPECT_FALSE(home.h.exists(kCache));
}

TEST(TodayTodos, ResearchedToolShots) {
  json cache = json::parse(R"({"a":{"category":"tool","caption":"x"},"b":{"category":"tool","caption":"y"},
                              "c":{"category":"tool","caption":"z"},"d":{"category":"tool","caption":"w"}})");
  // The key is the shot's uuid and the values are slug, title, file path and finish date. Being in
  // the index is what moves a shot to done_research: d goes there although its title, path and
  // date are empty.
  todos::ResearchIndex index{{"b", {"slug-b", "B", "/r/b.md", ""}},
                             {"c", {"slug-c", "C", "/r/c.md", "2025-03-10"}},
                             {"d", {"slug-d", "", "", ""}}};
  auto t = todos::build_today_todos(cache, json::object(), index, "2025-03-06", {});
  EXPECT_EQ(ids(t.research), std::vector<std::string>{"a"});
  EXPECT_FALSE(t.research[0].research_slug);
  // The dated c comes first; b and d have empty dates and follow by uuid.
  EXPECT_EQ(ids(t.done_research), (std::vector<std::string>{"c", "b", "d"}));
  EXPECT_EQ(t.done_research[0].research_title, "C");
  EXPECT_EQ(t.done_research[0].research_file_path, "/r/c.md");
  // An empty date is kept as an empty string and not turned into an unset field.
  EXPECT_EQ(t.done_research[1].research_done_at, "");
}

TEST(TodayTodos, TheCommandReadsTheVaultsResearchDocuments) {
  Home home;
  home.h.write(kCache, R"({"waiting":{"category":"tool","caption":"x"},"done":{"category":"tool","caption":"y"}})");
  home.h.write("Vault/wiki/Research/2025-03-10-vesk.md",
               "---\ntitle: \"Vesk 深聊\"\nslug: vesk\ndone_at: 2025-03-10\nuuid_list: [done, other]\n---\n\nbody");
  const json t = home.today();
  EXPECT_EQ(ids(t["research"]), std::vector<std::string>{"waiting"});
  ASSERT_EQ(t["done_research"].size(), 1u);
  const json& d = t["done_research"][0];
  EXPECT_EQ(d["uuid"], "done");
  EXPECT_EQ(d["research_slug"], "vesk");
  EXPECT_EQ(d["research_title"], "Vesk 深聊");
  EXPECT_EQ(d["research_file_path"], home.vault + "/wiki/Research/2025-03-10-vesk.md");
  EXPECT_EQ(d["research_done_at"], "2025-03-10");
  EXPECT_TRUE(t["research"][0]["research_slug"].is_null());
}

TEST(TodayTodos, ListOrders) {
  // Research runs oldest first. Equal dates fall back to uuid, so v precedes x although it was
  // added later, and items without a date come last, again by uuid.
  std::vector<TodoItem> research = {item("z", "2025-03-02"), item("y"), item("x", "2025-03-01"), item("w"),
                                    item("v", "2025-03-01")};
  todos::sort_research(research);
  EXPECT_EQ(ids(research), (std::vector<std::string>{"v", "x", "z", "w", "y"}));

  // The item with a finish date leads, and the undated ones follow by uuid, not in input order.
  std::vector<TodoItem> done = {item("b"), item("a"), item("c")};
  done[2].research_done_at = "2025-01-01";
  todos::sort_done_research(done);
  EXPECT_EQ(ids(done), (std::vector<std::string>{"c", "a", "b"}));

  // Open items come before finished ones, and an unset done counts as open, as for b. Within each
  // group the newest date is first and a missing date last, so the open part is c, b, f, d and the
  // finished part e, a.
  std::vector<TodoItem> manual = {item("a", "2025-03-01", true), item("b", "2025-03-02"), item("c", "2025-03-05", false),
                                  item("d", std::nullopt, false), item("e", "2025-03-20", true),
                                  item("f", "2025-03-02", false)};
  todos::sort_manual(manual);
  EXPECT_EQ(ids(manual), (std::vector<std::string>{"c", "b", "f", "d", "e", "a"}));
}

TEST(TodayTodos, DerivedListsAreCutManualIsNot) {
  json cache = json::object();
  // Ids are inserted from s44 down to s00. Each entry qualifies for both music and research, so
  // one cache fills two lists beyond the cap.
  for (int i = 0; i < 45; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "s%02d", 44 - i);
    cache[id] = {{"category", "tool"}, {"caption", "c"}, {"music_title", "t"}};
  }
  std::vector<TodoItem> manual;
  for (int i = 0; i < 45; ++i) manual.push_back(item("m" + std::to_string(i)));
  TempHome h;
  auto t = todos::build_today_todos(cache, json::object(), {}, "2025-03-06", manual);
  ASSERT_EQ(t.music.size(), 30u);
  // Starting at s00 and ending at s29 proves that sorting happens before the cut; cutting first
  // would have kept s44 to s15.
  EXPECT_EQ(t.music.front().uuid, "s00");
  EXPECT_EQ(t.music.back().uuid, "s29");
  EXPECT_EQ(t.research.size(), 30u);
  EXPECT_EQ(t.manual.size(), 45u);
}

TEST(TodayTodos, ManualListComesSorted) {
  Home home;
  home.h.write(".veskshots/manual_todos.json",
               R"([{"uuid":"a","caption":"a","done":true,"added_at":"2025-03-01"},{"uuid":"b","caption":"b","added_at":"2025-03-02"},)"
               R"({"uuid":"c","caption":"c","done":false,"added_at":"2025-03-05"},{"uuid":"d","caption":"d","done":false}])");
  // The file holds a, b, c, d in that order; the command sorts them for the answer: open by date,
  // then the undated d, then the finished a.
  EXPECT_EQ(ids(home.today()["manual"]), (std::vector<std::string>{"c", "b", "d", "a"}));
}

}  // namespace
