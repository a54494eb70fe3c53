// The todo record, the manual todos file and the three commands that change it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "todos/todos.hpp"

using testing_support::invoke;
using testing_support::ScopedEnv;
using testing_support::TempHome;

namespace {

const char* kFile = ".veskshots/manual_todos.json";

// Each test builds its own copy, so it starts from a separate home. The two overrides fix the time
// zone and the clock: the instant here is 1742428800 seconds after the epoch, and both the
// identifier manual-182e59c306690000 and the date 2025-03-20 expected below follow from it.
struct Home {
  ScopedEnv tz{"TZ", "UTC"};
  ScopedEnv now{"VESKOS_NOW", "2025-03-20T00:00:00Z"};
  TempHome h;
  std::string file() const { return h.read(kFile); }
  json stored() const { return json::parse(file()); }
  // Goes through the loader, so a file the loader cannot use gives an empty list here, whereas
  // stored() parses the text itself and throws on malformed JSON.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& t : todos::load_manual_todos()) out.push_back(t.uuid);
    return out;
  }
};

// The extra text is spliced in as raw JSON after the caption, so it must be empty or begin with a
// comma: id b with ,"done":true gives {"uuid":"b","caption":"c b","done":true}. Nothing is
// escaped, so ids must not hold quotes or backslashes.
std::string todo(const std::string& id, const std::string& extra = "") {
  return R"({"uuid":")" + id + R"(","caption":"c )" + id + "\"" + extra + "}";
}

TEST(ManualTodos, FilesThatLoadAsEmpty) {
  const char* cases[] = {
      "",
      "null",
      "{}",
      "[]",
      "[1]",
      R"([{"uuid":"a"}])",                                            // no caption
      R"([{"uuid":"a","caption":"x","done":"yes"}])",                 // done of the wrong type
      R"([{"uuid":"a","caption":"x"},{"uuid":"b","caption":7}])",     // one bad record spoils all
      R"([{"uuid":"a","caption":"x","uuid":"b"}])",                   // duplicate key
      R"([{"uuid":"a","caption":"x"}] [])",                           // trailing value
      "[{\"uuid\":\"a\",\"caption\":\"\xff\"}]",                      // not UTF-8
  };
  for (const char* text : cases) {
    Home home;
    home.h.write(kFile, text);
    EXPECT_TRUE(todos::load_manual_todos().empty()) << text;
  }
  // No file at all must look the same to the loader as an unusable one.
  Home none;
  EXPECT_TRUE(todos::load_manual_todos().empty());
}

TEST(ManualTodos, ReadsNullAndAbsentAlikeAndWritesEveryKey) {
  Home home;
  // Record a has an explicit null and an unknown key, record b leaves thumb_path out; both must
  // load with thumb_path unset.
  home.h.write(kFile, "[" + todo("a", R"(,"thumb_path":null,"future":{"x":[1]})") + "," + todo("b", R"(,"done":true)") + "]");
  auto list = todos::load_manual_todos();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].thumb_path);
  EXPECT_FALSE(list[1].thumb_path);
  EXPECT_EQ(list[1].done, true);

  // Any change rewrites the file in file form; the unknown key is gone.
  ASSERT_TRUE(invoke("toggle_manual_todo", {{"uuid", "nobody"}}).ok);
  // The uuid "nobody" matches nothing, yet the toggle succeeds and still rewrites the file. The
  // text is compared byte for byte, which fixes the key order, the two-space indent, null for
  // unset fields and the lack of a final newline.
  EXPECT_EQ(home.file(),
            "[\n  {\n    \"uuid\": \"a\",\n    \"caption\": \"c a\",\n    \"thumb_path\": null,\n    \"extra\": null,\n"
            "    \"added_at\": null,\n    \"user_note\": null,\n    \"research_slug\": null,\n"
            "    \"research_title\": null,\n    \"research_file_path\": null,\n    \"research_done_at\": null,\n"
            "    \"done\": null\n  },\n  {\n    \"uuid\": \"b\",\n    \"caption\": \"c b\",\n    \"thumb_path\": null,\n"
            "    \"extra\": null,\n    \"added_at\": null,\n    \"user_note\": null,\n    \"research_slug\": null,\n"
            "    \"research_title\": null,\n    \"research_file_path\": null,\n    \"research_done_at\": null,\n"
            "    \"done\": true\n  }\n]");
  EXPECT_EQ(testing_support::file_mode(home.h.data_dir() + "/manual_todos.json"), 0600u);

  ASSERT_TRUE(invoke("delete_manual_todo", {{"uuid", "a"}}).ok);
  ASSERT_TRUE(invoke("delete_manual_todo", {{"uuid", "b"}}).ok);
  EXPECT_EQ(home.file(), "[]");
}

TEST(ManualTodos, Identifiers) {
  // The number is written in lower-case hexadecimal without padding, so zero becomes a single
  // digit.
  EXPECT_EQ(todos::manual_id(0), "manual-0");
  EXPECT_EQ(todos::manual_id(static_cast<unsigned __int128>(1742428800) * 1'000'000'000u), "manual-182e59c306690000");
  // 2 to the power 64 needs 17 hex digits; a 64-bit value would have wrapped to zero and given
  // manual-0.
  EXPECT_EQ(todos::manual_id(static_cast<unsigned __int128>(1) << 64), "manual-10000000000000000");
}

TEST(ManualTodos, AddTrimsAppendsAndAnswersTheStoredRecord) {
  Home home;
  home.h.write(kFile, "[" + todo("old") + "]");
  auto a = invoke("add_manual_todo", {{"text", " \n 买牛奶\t\n"}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(jsonx::compact(a.value),
            R"({"uuid":"manual-182e59c306690000","caption":"买牛奶","thumb_path":null,"extra":null,"added_at":"2025-03-20",)"
            R"("user_note":null,"research_slug":null,"research_title":null,"research_file_path":null,)"
            R"("research_done_at":null,"done":false})");
  json stored = home.stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["uuid"], "old");
  EXPECT_EQ(stored[1], a.value);

  // A second add within the same clock tick still gets an identifier of its own.
  auto b = invoke("add_manual_todo", {{"text", "再买面包"}});
  ASSERT_TRUE(b.ok);
  // The clock stands still, so the second add computes the identifier the first one already took
  // and ends up one higher: 0000 becomes 0001.
  EXPECT_EQ(b.value["uuid"], "manual-182e59c306690001");
}

TEST(ManualTodos, BlankTextIsRefusedWithoutTouchingTheFile) {
  for (const char* text : {"", "  ", "\n\t "}) {
    Home home;
    auto a = invoke("add_manual_todo", {{"text", text}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "空 todo");
    // The refusal comes before any write, so not even an empty list is created.
    EXPECT_FALSE(home.h.exists(kFile));
  }
  Home home;
  // A missing argument and one of the wrong type must come back as failed answers too.
  EXPECT_FALSE(invoke("add_manual_todo", json::object()).ok);
  EXPECT_FALSE(invoke("toggle_manual_todo", {{"uuid", 5}}).ok);
}

TEST(ManualTodos, ToggleChangesTheFirstMatchDeleteRemovesEvery) {
  Home home;
  // Two records share the uuid x, at positions 0 and 2, with y between them. The first has no done
  // key, so its two toggles run absent, true, false while position 2 stays false.
  home.h.write(kFile, "[" + todo("x") + "," + todo("y", R"(,"done":false)") + "," + todo("x", R"(,"done":false)") + "]");
  ASSERT_TRUE(invoke("toggle_manual_todo", {{"uuid", "x"}}).ok);
  json s = home.stored();
  EXPECT_EQ(s[0]["done"], true);  // absent counted as open
  EXPECT_EQ(s[2]["done"], false);
  ASSERT_TRUE(invoke("toggle_manual_todo", {{"uuid", "x"}}).ok);
  EXPECT_EQ(home.stored()[0]["done"], false);
  const json before = home.stored();
  ASSERT_TRUE(invoke("toggle_manual_todo", {{"uuid", "X"}}).ok);  // case counts
  EXPECT_EQ(home.stored(), before);

  auto del = invoke("delete_manual_todo", {{"uuid", "x"}});
  ASSERT_TRUE(del.ok);
  EXPECT_TRUE(del.value.is_null());
  // One delete drops both x records, and y survives.
  EXPECT_EQ(home.ids(), std::vector<std::string>{"y"});
}

// One wrong-typed entry makes the file unreadable as the list: the todo card
// says so, and no change replaces the file (its todos would survive in a
// copy only, and the card would show the new todo alone).
TEST(ManualTodos, ADamagedFileIsReportedAndLeftAsItIs) {
  Home home;
  // Valid JSON whose second caption is an array. load_manual_todos would answer with an empty list
  // for such a file, so the commands have to tell damage apart from emptiness themselves.
  const std::string hand_edited = R"([{"uuid":"a","caption":"mine"},{"uuid":"b","caption":["not",{"an":"object"}]}])";
  home.h.write(kFile, hand_edited);
  const std::string lead = home.h.data_dir() + "/manual_todos.json 解析失败:";
  auto read = invoke("get_today_todos");
  ASSERT_FALSE(read.ok);
  EXPECT_TRUE(read.error().starts_with(lead)) << read.error();
  const std::pair<const char*, json> writes[] = {
      {"add_manual_todo", {{"text", "new"}}}, {"toggle_manual_todo", {{"uuid", "a"}}}, {"delete_manual_todo", {{"uuid", "a"}}}};
  for (const auto& [command, args] : writes) {
    auto w = invoke(command, args);
    ASSERT_FALSE(w.ok) << command;
    // A refused change carries the same opening as the read error plus a closing note that the
    // file was not overwritten.
    EXPECT_TRUE(w.error().starts_with(lead) && w.error().ends_with("(未覆盖)")) << w.error();
  }
  EXPECT_EQ(home.file(), hand_edited);
  // No side copy may appear either: a name that continues manual_todos.json with a dot would be
  // one.
  for (const auto& e : std::filesystem::directory_iterator(home.h.data_dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with("manual_todos.json.")) << e.path();
}

TEST(ManualTodos, AFailedWriteIsReported) {
  Home home;
  // Writing a file below that name makes manual_todos.json a directory, so it can be neither read
  // nor replaced as a file.
  home.h.write(".veskshots/manual_todos.json/blocker", "");  // a folder where the file belongs
  EXPECT_FALSE(invoke("add_manual_todo", {{"text", "x"}}).ok);
  EXPECT_FALSE(invoke("toggle_manual_todo", {{"uuid", "x"}}).ok);
}

TEST(ManualTodos, ConcurrentChangesAreNotLost) {
  // Home is not used here because it pins the clock; this test runs on the real one.
  ScopedEnv real_clock{"VESKOS_NOW", std::nullopt};
  TempHome h;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] { EXPECT_TRUE(todos::add_manual_todo("todo " + std::to_string(i))); });
  for (auto& t : threads) t.join();
  auto list = todos::load_manual_todos();
  ASSERT_EQ(list.size(), 8u);
  std::set<std::string> ids;
  for (const auto& t : list) ids.insert(t.uuid);
  // Threads may read the same clock value, so uniqueness has to hold across concurrent adds as
  // well.
  EXPECT_EQ(ids.size(), 8u);
}

TEST(MostFrequent, PicksTheLargestCount) {
  EXPECT_FALSE(todos::most_frequent({}));
  // A count of zero still wins when it is the only entry; just the empty input has no answer.
  EXPECT_EQ(todos::most_frequent({{"a", 0}}), std::make_pair(std::string("a"), uint64_t{0}));
  EXPECT_EQ(todos::most_frequent({{"a", 3}, {"b", 5}, {"c", 1}}), std::make_pair(std::string("b"), uint64_t{5}));
  // On a tie only the count is checked, so callers should not rely on which name is returned.
  EXPECT_EQ(todos::most_frequent({{"a", 5}, {"b", 5}})->second, 5u);
}

}  // namespace
