/*
 * Drives the subscription commands through invoke() and compares their answers with what then
 * stands in subscriptions.json in a temporary home. Where dates matter, Today pins clock and time
 * zone, so derived values such as days_until are fixed. The cases go from an absent store through
 * adding, updating, deleting and sorting to a store that cannot be parsed or read, where changes
 * must fail without replacing it. Calls within a test build on the file that the previous ones
 * left.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

using testing_support::invoke;

namespace {

// Reads the file rather than a command's answer, so a check on it covers what was really saved.
json stored(const testing_support::TempHome& home) { return json::parse(home.read(".veskshots/subscriptions.json")); }

// Fixed "today" for the whole test: 2025-02-10 in UTC.
struct Today {
  // The zone is pinned with the clock because the local date depends on both.
  testing_support::ScopedEnv tz{"TZ", "UTC"};
  testing_support::ScopedEnv now{"VESKOS_NOW", "2025-02-10T12:00:00Z"};
};

}  // namespace

TEST(SubscriptionCommands, WithoutAStore) {
  testing_support::TempHome home;
  auto g = invoke("get_subscriptions");
  ASSERT_TRUE(g.ok) << g.error();
  EXPECT_EQ(g.value, json::array());
  // Deleting an unknown uuid succeeds and still writes the store, hence the "[]" afterwards; an
  // update needs a match and fails.
  auto d = invoke("delete_subscription", {{"uuid", "x"}});
  ASSERT_TRUE(d.ok) << d.error();
  EXPECT_TRUE(d.value.is_null());
  EXPECT_EQ(home.read(".veskshots/subscriptions.json"), "[]");
  auto u = invoke("update_subscription", {{"sub", {{"uuid", "x"}, {"name", "n"}}}});
  EXPECT_EQ(u.error(), "未找到该订阅");
}

TEST(SubscriptionCommands, AddFillsDefaultsAndAppends) {
  testing_support::TempHome home;
  Today today;
  // An empty uuid asks for a generated one. Day 15 is still ahead of 10 February, so the next bill
  // falls on 15 February, five days away. The name is stored with its spaces.
  auto a = invoke("add_subscription", {{"sub", {{"uuid", ""}, {"name", " Netflix "}, {"billing_day", 15}}}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value["name"], " Netflix ");
  EXPECT_EQ(a.value["added_at"], "2025-02-10");
  EXPECT_EQ(a.value["source"], "manual");
  EXPECT_EQ(a.value["next_billing"], "2025-02-15");
  EXPECT_EQ(a.value["days_until"], 5);
  const std::string id = a.value["uuid"];
  EXPECT_EQ(id.rfind("sub-", 0), 0u);
  // Starts after the four characters of "sub-"; what follows may hold lower-case hex digits only.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_EQ(testing_support::file_mode(config::subscriptions_path()), 0600u);

  // Adding the same uuid twice appends two records, as add does not look for an existing one. A
  // source and an added_at that are given are kept.
  for (int i = 0; i < 2; ++i) {
    auto b = invoke("add_subscription",
                    {{"sub", {{"uuid", "abc"}, {"name", "B"}, {"source", "screenshot"}, {"added_at", "2024-01-01"}}}});
    ASSERT_TRUE(b.ok) << b.error();
  }
  json s = stored(home);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]["uuid"], id);
  EXPECT_EQ(s[1]["uuid"], "abc");
  EXPECT_EQ(s[2]["uuid"], "abc");
  EXPECT_EQ(s[2]["source"], "screenshot");
  EXPECT_EQ(s[2]["added_at"], "2024-01-01");
  // Derived values such as next_billing belong to the answer and are not counted among the stored
  // fields.
  EXPECT_EQ(s[0].size(), 18u);

  // A name of spaces only counts as empty, and a price given as text is refused while the
  // arguments are decoded. Neither attempt changes the store, which still has three records.
  auto blank = invoke("add_subscription", {{"sub", {{"name", "  "}}}});
  EXPECT_EQ(blank.error(), "订阅名为空");
  auto bad = invoke("add_subscription", {{"sub", {{"name", "x"}, {"price", "68"}}}});
  EXPECT_EQ(bad.error(), "invalid args `sub` for command `add_subscription`: invalid type: string \"68\", expected f64");
  EXPECT_EQ(stored(home).size(), 3u);
}

TEST(SubscriptionCommands, UpdateKeepsPlaceAddedAtAndSource) {
  testing_support::TempHome home;
  Today today;
  home.write(".veskshots/subscriptions.json",
             R"([{"uuid":"a","name":"A","source":"voice","added_at":"2025-01-02","trial_end":"2025-03-01"},
                 {"uuid":"b","name":"B"},{"uuid":"a","name":"A2"}])");
  // The first record with the uuid is replaced in its place and the later duplicate A2 stays.
  // Source and added_at are carried over when not sent, but trial_end is not and becomes null.
  // Unlike add, update accepts an empty name.
  auto u = invoke("update_subscription", {{"sub", {{"uuid", "a"}, {"name", ""}, {"price", 9.5}}}});
  ASSERT_TRUE(u.ok) << u.error();
  EXPECT_EQ(u.value["source"], "voice");
  EXPECT_EQ(u.value["added_at"], "2025-01-02");
  json s = stored(home);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]["price"], 9.5);
  EXPECT_EQ(s[0]["name"], "");
  EXPECT_TRUE(s[0]["trial_end"].is_null());
  EXPECT_EQ(s[2]["name"], "A2");

  // A source that is sent wins over the stored one.
  auto m = invoke("update_subscription", {{"sub", {{"uuid", "a"}, {"name", "A"}, {"source", "manual"}}}});
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(stored(home)[0]["source"], "manual");

  // Matching does not trim, so " a " finds nothing, yet a uuid of blanks only is reported as
  // missing.
  EXPECT_EQ(invoke("update_subscription", {{"sub", {{"uuid", " a "}, {"name", "x"}}}}).error(), "未找到该订阅");
  EXPECT_EQ(invoke("update_subscription", {{"sub", {{"uuid", " "}, {"name", "x"}}}}).error(), "缺少 uuid");

  // Delete removes both records with this uuid, where update changed only the first.
  ASSERT_TRUE(invoke("delete_subscription", {{"uuid", "a"}}).ok);
  s = stored(home);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["uuid"], "b");
}

TEST(SubscriptionCommands, ListIsSortedByNextBilling) {
  testing_support::TempHome home;
  Today today;
  // Record 3 is billed today and comes first, then record 1 in March. Record 2 has no date to work
  // from and goes last.
  home.write(".veskshots/subscriptions.json",
             R"([{"uuid":"1","name":"a","first_billed":"2025-03-01"},{"uuid":"2","name":"b"},
                 {"uuid":"3","name":"c","first_billed":"2025-02-10"}])");
  auto g = invoke("get_subscriptions");
  ASSERT_TRUE(g.ok);
  ASSERT_EQ(g.value.size(), 3u);
  EXPECT_EQ(g.value[0]["uuid"], "3");
  EXPECT_EQ(g.value[1]["uuid"], "1");
  EXPECT_EQ(g.value[2]["uuid"], "2");
  // Four more than the 18 stored fields, as the listing adds computed ones.
  EXPECT_EQ(g.value[0].size(), 22u);
}

// A store that does not read as the list is reported by the listing and
// refused by every change, left as it is; one that cannot be read at all too.
TEST(SubscriptionCommands, DamagedStoreIsReportedAndLeftAsItIs) {
  testing_support::TempHome home;
  // The first entry is valid and the second has an array as its name: one bad record makes the
  // whole list unreadable instead of being dropped.
  const std::string damaged = R"([{"name":"mine","price":15.0},{"name":["not",{"an":"object"}]}])";
  home.write(".veskshots/subscriptions.json", damaged);
  const std::string lead = config::subscriptions_path() + " 解析失败:";
  auto g = invoke("get_subscriptions");
  ASSERT_FALSE(g.ok);
  EXPECT_TRUE(g.error().starts_with(lead)) << g.error();
  const std::pair<const char*, json> changes[] = {{"add_subscription", {{"sub", {{"name", "new"}}}}},
                                                  {"update_subscription", {{"sub", {{"uuid", "x"}, {"name", "n"}}}}},
                                                  {"delete_subscription", {{"uuid", "x"}}}};
  for (const auto& [command, args] : changes) {
    auto c = invoke(command, args);
    ASSERT_FALSE(c.ok) << command;
    EXPECT_TRUE(c.error().starts_with(lead) && c.error().ends_with("(未覆盖)")) << c.error();
  }
  EXPECT_EQ(home.read(".veskshots/subscriptions.json"), damaged);
  // Neither a backup nor a temporary file may remain beside the store.
  for (const auto& e : std::filesystem::directory_iterator(home.data_dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with("subscriptions.json.")) << e.path();

  // A store that cannot be read at all is not replaced; the change fails.
  std::filesystem::remove(config::subscriptions_path());
  // A directory in the file's place makes reading fail whatever permissions the user has.
  std::filesystem::create_directory(config::subscriptions_path());
  auto d = invoke("delete_subscription", {{"uuid", "x"}});
  ASSERT_FALSE(d.ok);
  EXPECT_NE(d.error().find("subscriptions.json"), std::string::npos) << d.error();
  EXPECT_TRUE(std::filesystem::is_directory(config::subscriptions_path()));
}
