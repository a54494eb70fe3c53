// The pure rules of a classification run: which cached entries are
// replayed, which results are handed to the vault writer, how many workers
// run, and the message and log forms.
#include <gtest/gtest.h>

#include "providers/text.hpp"
#include "classify/stream.hpp"
#include "classify/worker.hpp"
#include "classifyrun/run_support.hpp"

using classify::ClassifyItemIn;

namespace {

// Writes the "error" key even when it is null, as a successful record has it. Cases that need the
// key absent must erase it.
json entry(const std::string& uuid, json category, json error) {
  return {{"uuid", uuid}, {"category", std::move(category)}, {"caption", "c"}, {"error", std::move(error)}};
}

// An error is retried until its count reaches 2: "err1" is queued and "err2" is replayed. The
// count must be an integer, so 2.0 and "2" do not count as reached and those entries are queued.
TEST(Partition, QueuesOrReplaysEachCachedEntry) {
  struct Case {
    const char* id;
    json entry;  // null: no entry
    bool queued;
  };
  // Takes the count as json so that rows can give it a wrong type.
  auto failed = [](const char* id, json count) {
    json e = entry(id, nullptr, "boom");
    e["fail_count"] = std::move(count);
    return e;
  };
  // Differs from the "nullcat" row just by its count. That count marks the entry as written by a
  // run, so this one is replayed and "nullcat" is queued.
  auto failed_without_error = [](const char* id) {
    json e = entry(id, nullptr, nullptr);
    e["fail_count"] = 1;
    return e;
  };
  // A high failure count does not matter once there is a category and no error. The "listened" key
  // is there to be dropped, since the replayed form has ten keys.
  json kept = entry("ok", "tool", nullptr);
  kept["fail_count"] = 3;
  kept["listened"] = true;
  const std::vector<Case> cases = {
      {"none", nullptr, true},
      {"err0", entry("err0", nullptr, "boom"), true},
      {"err1", failed("err1", 1), true},
      {"err2", failed("err2", 2), false},
      {"err2f", failed("err2f", 2.0), true},
      {"errneg", failed("errneg", -1), true},
      {"errtext", failed("errtext", "2"), true},
      // A failure for want of a category is replayed; an entry no run wrote
      // (a note saved before any classification) is classified.
      {"nocat", failed_without_error("nocat"), false},
      {"noted", json{{"uuid", "noted"}, {"category", ""}, {"caption", ""}, {"user_note", "n"}}, true},
      {"nullcat", entry("nullcat", nullptr, nullptr), true},
      {"errnum", entry("errnum", nullptr, 5), true},
      {"nouuid", json{{"category", "tool"}}, true},
      {"baduuid", json{{"uuid", 5}, {"category", "tool"}}, true},
      {"notobj", json("text"), true},
      {"ok", kept, false},
  };
  json cache = json::object();
  std::vector<ClassifyItemIn> items;
  for (const auto& c : cases) {
    // A null entry adds no key at all, which is different from a key holding null.
    if (!c.entry.is_null()) cache[c.id] = c.entry;
    items.push_back({c.id, std::string("/p/") + c.id});
  }
  auto parts = classify::partition_items(items, cache);
  std::vector<std::string> queued, replayed, want_queued, want_replayed;
  for (const auto& q : parts.queue) queued.push_back(q.uuid);
  for (const auto& r : parts.replay) replayed.push_back(r.uuid);
  // The expected lists are built in table order, so the comparison also requires both parts to
  // keep the order of the items.
  for (const auto& c : cases) (c.queued ? want_queued : want_replayed).push_back(c.id);
  EXPECT_EQ(queued, want_queued);
  EXPECT_EQ(replayed, want_replayed);
  // A replayed result carries the record's ten keys only, its error included.
  EXPECT_EQ(parts.replay.back().to_json().size(), 10u);
  // The first replayed row is "err2", whose error text must come through; the last is "ok", used
  // for the key count above.
  EXPECT_EQ(parts.replay.front().error, "boom");
}

// An entry is handed over when it has a known category other than "noise", a caption that is
// non-empty text, and no error. An absent "error" key counts the same as a null one.
TEST(Handoff, SelectsEntriesReadyForFiling) {
  // Works on its own copy of the entry, so each row changes one key and leaves the rest valid.
  auto with = [](json e, const char* key, json v) {
    e[key] = std::move(v);
    return e;
  };
  json cache = {
      {"good", with(entry("good", "tool", nullptr), "is_sensitive", true)},
      {"noerr", [&] { json e = entry("noerr", "book", nullptr); e.erase("error"); return e; }()},
      {"noise", entry("noise", "noise", nullptr)},
      {"nocap", with(entry("nocap", "tool", nullptr), "caption", "")},
      {"capnum", with(entry("capnum", "tool", nullptr), "caption", 3)},
      {"texterr", entry("texterr", "tool", "boom")},
      {"strsens", with(entry("strsens", "media", nullptr), "is_sensitive", "true")},
      {"nocluster", entry("nocluster", "not-a-cluster", nullptr)},
      {"emptycat", entry("emptycat", "", nullptr)},
      {"dup", entry("dup", "tool", nullptr)},
  };
  // "missing" has no cache entry and is skipped. "dup" is listed twice with different paths to
  // show which of them is used.
  auto items = runtest::items_of({{"good", "/g"}, {"noerr", "/n"}, {"noise", "/x"}, {"nocap", "/x"},
                                  {"capnum", "/x"}, {"texterr", "/x"}, {"strsens", "/s"}, {"nocluster", "/x"},
                                  {"emptycat", "/x"}, {"missing", "/x"}, {"dup", "/d1"}, {"dup", "/d2"}});
  auto actions = classify::handoff_actions(items, cache);
  json got = json::array();
  for (const auto& a : actions)
    got.push_back({a.uuid, a.path, a.type, *a.category, *a.caption, a.is_sensitive, a.delete_strategy.has_value()});
  // The repeated item gives a single action with the later path, "/d2". "strsens" comes out as not
  // sensitive because its flag is the text "true" and not a boolean.
  json want = json::array({
      {"good", "/g", "accept", "tool", "c", true, false},
      {"noerr", "/n", "accept", "book", "c", false, false},
      {"strsens", "/s", "accept", "media", "c", false, false},
      {"dup", "/d2", "accept", "tool", "c", false, false},
  });
  EXPECT_EQ(got, want);
}

TEST(WorkerCount, SettingCountsAsOneToEightAndNeverAboveTheItems) {
  struct Case {
    size_t queued;
    unsigned concurrency;
    size_t want;
  };
  // The setting is first brought into 1 to 8, then limited by the queue: 12 with twenty items
  // gives 8, while 4 with three items gives 3. The value 255 is the largest an eight-bit setting
  // can hold.
  for (const auto& c : std::vector<Case>{{1, 4, 1}, {5, 0, 1}, {20, 12, 8}, {3, 4, 3}, {10, 8, 8}, {9, 255, 8}})
    EXPECT_EQ(classify::worker_count(c.queued, c.concurrency), c.want) << c.queued << " " << c.concurrency;
}

TEST(Messages, ProgressRecordHasFourKeysInOrder) {
  classify::ClassifyProgress p;
  p.kind = "progress";
  // The source entry has just four keys, so the count of ten below shows that absent fields are
  // still written out.
  p.result = *classify::ClassifyItemOut::from_json(entry("u", "tool", nullptr));
  p.message = "1/2";
  json j = p.to_json();
  // Thirty characters reach just past the opening quote of the first key inside "result", enough
  // to fix the order of the first two keys.
  EXPECT_EQ(jsonx::compact(j).substr(0, 30), R"({"kind":"progress","result":{")");
  EXPECT_EQ(j["result"].size(), 10u);
  EXPECT_TRUE(j["results"].is_null());
  // Fields that were never set are written as null and not left out, so a reader can rely on all
  // four keys.
  classify::ClassifyProgress done;
  done.kind = "done";
  EXPECT_EQ(jsonx::compact(done.to_json()), R"({"kind":"done","result":null,"results":null,"message":null})");
}

TEST(LogForms, DebugFormAndShortIdentifier) {
  EXPECT_EQ(classify::debug_form(std::nullopt), "None");
  EXPECT_EQ(classify::debug_form(std::string("file not found")), "Some(\"file not found\")");
  EXPECT_EQ(classify::debug_form(std::string("a\"b\\c\nd\te\x01")), "Some(\"a\\\"b\\\\c\\nd\\te\\u{1}\")");
  EXPECT_EQ(classify::debug_form(std::string("中文")), "Some(\"中文\")");
  EXPECT_EQ(providers::text::first_chars("0123456789", 8), "01234567");
  EXPECT_EQ(providers::text::first_chars("abc", 8), "abc");
  // Counts characters, not bytes. Each of these takes three bytes in UTF-8, so eight of them are
  // 24 bytes, and a cut at eight bytes would split the third.
  EXPECT_EQ(providers::text::first_chars("一二三四五六七八九", 8), "一二三四五六七八");
}

}  // namespace
