// The classification cache: file format, entry rules, locked updates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "classify/cache.hpp"
#include "lib/fsx.hpp"
#include "support/temp_home.hpp"

using classify::ClassifyItemOut;
using testing_support::TempHome;

namespace {

// Relative to the temporary home, so h.write and h.read take it as it stands, while code that
// needs a real path joins it to h.path() with a slash.
const char* kRel = ".veskshots/classifications.json";

// Returns the keys in iteration order and does not sort them, because several tests below check
// where a key sits and not just that it exists.
std::vector<std::string> keys_of(const json& obj) {
  std::vector<std::string> out;
  for (const auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

// Two stamps are equal only if both the bytes and the modification time match, down to the
// nanosecond. Comparing the time as well exposes a rewrite that happens to produce identical
// content.
struct FileStamp {
  std::string bytes;
  timespec mtime{};
  bool operator==(const FileStamp& o) const {
    return bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};
// A failed stat or read is not reported; the field just keeps its default. Two stamps of a missing
// file therefore compare equal, so stamp a file that is known to exist.
FileStamp stamp(const std::string& path) {
  FileStamp s;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) s.mtime = st.st_mtim;
  auto b = fsx::read_file(path);
  if (b) s.bytes = *b;
  return s;
}

// Directory iteration has no defined order, so callers should rely on the number of copies, or
// index the result only when there is exactly one. The iterator throws if the data directory does
// not exist yet.
std::vector<std::string> bad_copies(const TempHome& h) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(h.data_dir()))
    if (e.path().filename().string().starts_with("classifications.json.bad-")) out.push_back(e.path().string());
  return out;
}

}  // namespace

TEST(ClassifyCache, UnusableFilesLoadAsEmpty) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The first case is valid JSON of the wrong type, and the third starts with a complete object.
  // Neither is accepted in part: loading gives an empty object, not an error.
  const std::vector<Case> cases = {
      {"array", "[1,2]"},
      {"incomplete object", "{\"a\":{\"uuid\":\"a\""},
      {"object then text", "{\"a\":{}} x"},
      {"not utf-8", "{\"a\":\"\xff\"}"},
  };
  for (const auto& c : cases) {
    TempHome h;
    h.write(kRel, c.content);
    EXPECT_EQ(classify::load_classify_cache(), json::object()) << c.name;
  }
  TempHome none;
  EXPECT_EQ(classify::load_classify_cache(), json::object());
}

TEST(ClassifyCache, RepeatedIdentifierKeepsTheLaterEntry) {
  TempHome h;
  h.write(kRel, R"({"a":{"caption":"old"},"b":{},"a":{"caption":"new"}})");
  json c = classify::load_classify_cache();
  // The repeated key keeps its first position but takes the later value, so "a" still comes before
  // "b".
  EXPECT_EQ(keys_of(c), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c["a"]["caption"], "new");
}

TEST(ClassifyCache, SavedCompactWithUtf8AsIsAndPrivate) {
  TempHome h;
  ASSERT_TRUE(classify::save_classify_cache(json::object()));
  EXPECT_EQ(h.read(kRel), "{}");
  json c = json::object();
  c["u1"] = {{"caption", "想读的书 \"引号\""}, {"listened", true}};
  ASSERT_TRUE(classify::save_classify_cache(c));
  EXPECT_EQ(h.read(kRel), R"({"u1":{"caption":"想读的书 \"引号\"","listened":true}})");
  EXPECT_EQ(testing_support::file_mode(h.path() + "/" + kRel), 0600u);
}

TEST(ClassifyCache, EntryKeysKeepTheirOrderAndNewKeysGoLast) {
  TempHome h;
  h.write(kRel, R"({"z":{"listened":true,"uuid":"z","caption":"c"},"a":{"user_note":"n"}})");
  auto changed = classify::update_classify_cache([](json& c) {
    c["z"]["added_at"] = "2024-01-15";
    c["a"]["user_note"] = "m";  // replaced in place
    c["new"] = json::object();
    return true;
  });
  // The result has two layers: the outer one tells whether the update succeeded, the inner one
  // passes on whether the callback reported a change.
  ASSERT_TRUE(changed && *changed);
  EXPECT_EQ(h.read(kRel),
            R"({"z":{"listened":true,"uuid":"z","caption":"c","added_at":"2024-01-15"},"a":{"user_note":"m"},"new":{}})");
}

TEST(ClassifyItemOut, ReadingRules) {
  struct Case {
    const char* name;
    const char* entry;
    bool readable;
  };
  // Null and absent are the same for the optional fields, but not for entities: it may be left
  // out, as in "uuid only", yet an explicit null is refused. The array form gives all ten values
  // in the order in which the record is written.
  const std::vector<Case> cases = {
      {"uuid only", R"({"uuid":"a"})", true},
      {"extra keys", R"({"uuid":"a","caption":"c","listened":true,"user_note":"n"})", true},
      {"null is absent", R"({"uuid":"a","is_sensitive":null,"priority":null})", true},
      {"array form", R"(["a","tool","c",["x"],"high",null,false,null,null,null])", true},
      {"no uuid", R"({"caption":"c"})", false},
      {"entities null", R"({"uuid":"a","entities":null})", false},
      {"priority number", R"({"uuid":"a","priority":3})", false},
      {"sensitive as text", R"({"uuid":"a","is_sensitive":"true"})", false},
      {"entity not text", R"({"uuid":"a","entities":["x",1]})", false},
      {"repeated key", R"({"uuid":"a","caption":"c","caption":"d"})", false},
      {"not an object", R"("a")", false},
  };
  for (const auto& c : cases) {
    auto r = rec::from_text<ClassifyItemOut>(c.entry);
    EXPECT_EQ(r.has_value(), c.readable) << c.name << (r ? "" : ": " + r.error());
  }
}

TEST(ClassifyItemOut, WrittenWithAllTenKeysAndNoExtras) {
  auto r = ClassifyItemOut::from_json(json::parse(R"({"uuid":"a","caption":"截图","listened":true})"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->entities.empty());
  EXPECT_FALSE(r->category || r->is_sensitive || r->error);
  EXPECT_EQ(jsonx::compact(r->to_json()),
            R"({"uuid":"a","category":null,"caption":"截图","entities":[],"confidence":null,"priority":null,)"
            R"("is_sensitive":null,"music_title":null,"music_artist":null,"error":null})");
}

TEST(ClassifyCache, NewClassificationKeepsTheUsersKeys) {
  json cache = json::parse(R"({"s1":{"uuid":"s1","category":"book","caption":"old","entities":["a"],)"
                           R"("confidence":"low","priority":null,"is_sensitive":false,"music_title":null,)"
                           R"("music_artist":null,"error":"e","fail_count":1,"listened":true,"user_note":"my note",)"
                           R"("noted_at":"2024-01-02","book_status":"reading","added_at":"2024-01-01"}})");
  // Only three fields are set, so everything else in the new record comes from the defaults. The
  // old entry's error "e" must become null and its fail_count must vanish, while the five user
  // keys follow the ten record keys in their old order.
  ClassifyItemOut ok;
  ok.uuid = "s1";
  ok.category = "tool";
  ok.caption = "new";
  EXPECT_EQ(classify::record_result(cache, ok), std::nullopt);
  EXPECT_EQ(keys_of(cache["s1"]),
            (std::vector<std::string>{"uuid", "category", "caption", "entities", "confidence", "priority",
                                      "is_sensitive", "music_title", "music_artist", "error", "listened",
                                      "user_note", "noted_at", "book_status", "added_at"}));
  EXPECT_EQ(cache["s1"]["caption"], "new");
  EXPECT_EQ(cache["s1"]["error"], nullptr);
  EXPECT_EQ(cache["s1"]["user_note"], "my note");
  EXPECT_EQ(cache["s1"]["book_status"], "reading");
}

TEST(ClassifyCache, FailedAttemptsCount) {
  struct Case {
    const char* name;
    json previous_fail_count;  // null: no entry at all
    uint64_t expected;
  };
  // Only a non-negative whole number counts as an earlier tally. 1.5, "1" and -3 are treated as
  // zero, so the failure recorded now gives 1, whereas a stored 1 gives 2.
  const std::vector<Case> cases = {
      {"no entry", nullptr, 1},     {"count 1", 1, 2},         {"count 0", 0, 1},
      {"fraction", 1.5, 1},         {"text", "1", 1},          {"negative", -3, 1},
  };
  for (const auto& c : cases) {
    json cache = json::object();
    if (!c.previous_fail_count.is_null())
      cache["s"] = {{"uuid", "s"}, {"fail_count", c.previous_fail_count}, {"user_note", "n"}};
    ClassifyItemOut failed;
    failed.uuid = "s";
    failed.error = "file not found";
    EXPECT_EQ(classify::record_result(cache, failed), c.expected) << c.name;
    EXPECT_EQ(cache["s"]["fail_count"], c.expected) << c.name;
    // fail_count follows the ten record keys, the user's keys come after it.
    EXPECT_EQ(keys_of(cache["s"])[10], "fail_count") << c.name;
  }
  // No category counts as a failure even without an error text.
  json cache = json::object();
  ClassifyItemOut no_category;
  no_category.uuid = "s";
  no_category.caption = "c";
  EXPECT_EQ(classify::record_result(cache, no_category), 1u);
}

TEST(ClassifyCache, SwapRemoveMovesTheLastKeyIntoTheGap) {
  // Removing "a" moves "e" into its place, giving e, b, c, d; removing "c" then moves "d" there,
  // giving e, b, d. The unknown key is not counted, hence 2.
  json obj = json::parse(R"({"a":1,"b":2,"c":3,"d":4,"e":5})");
  EXPECT_EQ(classify::swap_remove(obj, {"a", "c", "missing"}), 2u);
  EXPECT_EQ(keys_of(obj), (std::vector<std::string>{"e", "b", "d"}));
  json last = json::parse(R"({"a":1,"b":2})");
  classify::swap_remove(last, {"b"});
  EXPECT_EQ(keys_of(last), (std::vector<std::string>{"a"}));
}

TEST(ClassifyCache, StripClassificationKeepsOnlyForeignKeys) {
  // fail_count is removed along with the record's own keys, although it is not one of the ten. The
  // return value is true only when nothing is left, as with the bare entry below.
  json with_note = json::parse(R"({"uuid":"s","category":"x","user_note":"n","fail_count":2,"noted_at":"d"})");
  EXPECT_FALSE(classify::strip_classification(with_note));
  EXPECT_EQ(jsonx::compact(with_note), R"({"user_note":"n","noted_at":"d"})");
  json bare = json::parse(R"({"uuid":"s","category":"x"})");
  EXPECT_TRUE(classify::strip_classification(bare));
}

TEST(ClassifyCache, UpdateThatChangesNothingDoesNotWrite) {
  TempHome h;
  auto none = classify::update_classify_cache([](json&) { return false; });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(h.exists(kRel));

  // The space after each colon is deliberate: saving writes compact JSON, so even a rewrite of the
  // same data would change the bytes.
  h.write(kRel, R"({"a": {"x": 1}})");
  const auto before = stamp(h.path() + "/" + kRel);
  ASSERT_TRUE(classify::update_classify_cache([](json&) { return false; }));
  EXPECT_TRUE(stamp(h.path() + "/" + kRel) == before);
}

TEST(ClassifyCache, DamagedFileIsSetAsideBeforeItIsReplaced) {
  TempHome h;
  const std::string damaged = R"({"a":{"user_note":"precious"},)";
  h.write(kRel, damaged);
  // The callback gets an empty object, not whatever could be salvaged from the truncated text, so
  // the old note survives only in the copy set aside.
  auto r = classify::update_classify_cache([](json& c) {
    EXPECT_TRUE(c.empty());
    c["b"] = json::object();
    return true;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(h.read(kRel), R"({"b":{}})");
  auto copies = bad_copies(h);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(*fsx::read_file(copies[0]), damaged);

  // A wholesale save guards the same way.
  h.write(kRel, damaged);
  // The same damaged bytes are set aside a second time, so the copy needs a name of its own;
  // reusing the first name would leave the count at 1.
  ASSERT_TRUE(classify::save_classify_cache(json::object()));
  EXPECT_EQ(bad_copies(h).size(), 2u);
}

TEST(ClassifyCache, UnreadableFileIsNeverReplaced) {
  TempHome h;
  std::filesystem::create_directories(h.path() + "/" + kRel);  // reading a folder fails
  auto r = classify::update_classify_cache([](json& c) {
    c["a"] = json::object();
    return true;
  });
  // Unlike a missing or damaged file, one that cannot be read does not count as empty. The update
  // fails even though the callback would report a change, and the wholesale save below refuses
  // too.
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(h.path() + "/" + kRel), std::string::npos) << r.error();
  EXPECT_TRUE(std::filesystem::is_directory(h.path() + "/" + kRel));
  EXPECT_FALSE(classify::save_classify_cache(json::object()));
}

TEST(ClassifyCache, ConcurrentWritersLoseNoUpdate) {
  TempHome h;
  constexpr int kShots = 40;
  // Half the threads classify every screenshot while the other half attach
  // the user's notes and flags to the same entries.
  std::vector<std::thread> threads;
  // Each pass starts one classifying and one annotating thread, eight in all. Both step by 4 from
  // t, so t = 1 takes 1, 5, up to 37, and every id gets exactly one thread of each kind.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = t; i < kShots; i += 4) {
        ClassifyItemOut r;
        r.uuid = "s" + std::to_string(i);
        r.category = "tool";
        r.caption = "caption " + std::to_string(i);
        // The change has to be made inside the callback, on the cache it is handed. Loading,
        // editing and saving as separate steps would let another thread's write be overwritten. A
        // failed ASSERT here ends only this thread's work.
        ASSERT_TRUE(classify::update_classify_cache([&](json& c) {
          classify::record_result(c, r);
          return true;
        }));
      }
    });
    threads.emplace_back([t] {
      for (int i = t; i < kShots; i += 4) {
        const std::string id = "s" + std::to_string(i);
        // Either side may reach an id first. Indexing creates the entry if the classifier has not
        // been there yet, and record_result must then keep the note. The note and the flag are
        // separate updates, so another writer can come in between.
        ASSERT_TRUE(classify::update_classify_cache([&](json& c) {
          c[id]["user_note"] = "note " + std::to_string(i);
          return true;
        }));
        ASSERT_TRUE(classify::update_classify_cache([&](json& c) {
          c[id]["listened"] = true;
          return true;
        }));
      }
    });
  }
  for (auto& th : threads) th.join();
  json c = classify::load_classify_cache();
  // If two threads had worked from the same old cache, the later save would drop the other's
  // change, showing up here as a missing entry or below as a missing field.
  ASSERT_EQ(c.size(), static_cast<size_t>(kShots));
  for (int i = 0; i < kShots; ++i) {
    const json& e = c["s" + std::to_string(i)];
    EXPECT_EQ(e.value("caption", ""), "caption " + std::to_string(i));
    EXPECT_EQ(e.value("user_note", ""), "note " + std::to_string(i));
    EXPECT_EQ(e.value("listened", false), true);
  }
  // A writer that caught the file half written would have taken it for damaged and set a copy
  // aside, so no copies means that never happened.
  EXPECT_TRUE(bad_copies(h).empty());
}
