/*
 * Pins down the JSON shape of a subscription record and the behaviour of the file that holds the
 * list. The record tests pass text or parsed JSON through the readers and compare the fields, the
 * written text or the exact error message. The store tests first set up a temporary home, then go
 * through the load and update functions and check the file's bytes and mode. Error and output
 * strings are compared literally, so a change of wording, key order or number format fails here.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "subs/subscription.hpp"
#include "support/temp_home.hpp"

using subs::Subscription;

namespace {

// The compact form of a record given only a name: all 18 keys are written, in this order, with
// null for what is unset. The order also fixes the positions used by the array form below.
const char* kAllNull =
    R"({"uuid":"","name":"N","account":null,"plan":null,"price":0.0,"currency":"CNY","cycle":"monthly",)"
    R"("cycle_days":null,"first_billed":null,"billing_day":null,"category":null,"status":"active",)"
    R"("payment_method":null,"note":null,"added_at":null,"source":null,"trial_end":null,"renew_price":null})";

}  // namespace

TEST(SubscriptionRecord, DefaultsAndWrittenForms) {
  // Keys match by exact case and unknown ones are ignored, so "Name" neither replaces "name" nor
  // counts as a duplicate of it.
  auto s = subs::read_subscription_text(R"({"name":"N","Name":"x","extra":{"a":[1]}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(jsonx::compact(s->to_json()), kAllNull);

  // Keys may come in any order, and the integer price 68 is accepted and written back as 68.0.
  auto full = subs::read_subscription_value(json::parse(
      R"({"renew_price":29.9,"name":"爱奇艺","price":68,"cycle_days":30,"billing_day":5,"account":"a@b","note":"含\"广告\""})"));
  ASSERT_TRUE(full) << full.error();
  const std::string stored = subs::stored_text({*full});
  EXPECT_NE(stored.find("\n    \"price\": 68.0,\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"name\": \"爱奇艺\""), std::string::npos);
  EXPECT_NE(stored.find("\"note\": \"含\\\"广告\\\"\""), std::string::npos);
  // The stored file is an array indented by two spaces per level, with no newline after the
  // closing bracket; an empty list is just "[]".
  EXPECT_EQ(stored.substr(0, 6), "[\n  {\n");
  EXPECT_EQ(stored.substr(stored.size() - 6), "\n  }\n]");
  EXPECT_EQ(subs::stored_text({}), "[]");
  // Written and read back unchanged.
  auto again = subs::read_subscription_text(jsonx::compact(full->to_json()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->to_json(), full->to_json());
}

TEST(SubscriptionRecord, ArrayForm) {
  // An array fills the fields by position: uuid, then name. Two elements are enough, and the rest
  // take their defaults.
  auto s = subs::read_subscription_value(json::parse(R"(["","Netflix"])"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->name, "Netflix");
  EXPECT_EQ(s->currency, "CNY");
  // All 18 positions filled: index 4 is the price, 9 the billing day and 17 the renewal price,
  // where the integer 9 is read as 9.0.
  json full = json::array({"u", "n", nullptr, nullptr, 1.5, "USD", "yearly", nullptr, "2025-01-01", 3, nullptr,
                           "paused", nullptr, nullptr, nullptr, "voice", nullptr, 9});
  auto f = subs::read_subscription_value(full);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->to_json().size(), 18u);
  EXPECT_EQ(*f->renew_price, 9.0);
  EXPECT_EQ(*f->billing_day, 3u);
}

// The column is where reading stopped, counted from 1. In {"name":"a","price":"68"} the bad value
// ends at column 24, while a duplicate key is reported at the end of its second appearance, before
// its value is read. An empty array reports length 1, not 0, because the uuid has a default and
// the name at index 1 is the first element that must exist.
TEST(SubscriptionRecord, ReaderErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"uuid":"x"})", "missing field `name` at line 1 column 12"},
      {R"({"name":"a","price":"68"})", "invalid type: string \"68\", expected f64 at line 1 column 24"},
      {R"({"name":"a","price":null})", "invalid type: null, expected f64 at line 1 column 24"},
      {R"({"name":"a","cycle_days":30.0})", "invalid type: floating point `30.0`, expected u32 at line 1 column 29"},
      {R"({"name":"a","cycle_days":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 27"},
      {R"({"name":"a","status":null})", "invalid type: null, expected a string at line 1 column 25"},
      {R"({"name":"a","note":null,"note":null})", "duplicate field `note` at line 1 column 30"},
      {R"([])", "invalid length 1, expected struct Subscription with 18 elements at line 1 column 2"},
      {R"([""])", "invalid length 1, expected struct Subscription with 18 elements at line 1 column 4"},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"(["","n",null,null,0,"C","m",null,null,null,null,"a",null,null,null,null,null,null,19])",
       "trailing characters at line 1 column 83"},
      {R"("x")", "invalid type: string \"x\", expected struct Subscription at line 1 column 3"},
      {R"(true)", "invalid type: boolean `true`, expected struct Subscription at line 1 column 4"},
      {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto r = subs::read_subscription_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // Builds 19 elements with valid values at the positions that refuse null (price, currency,
  // cycle, status), so the length is the only thing left to reject. Parsed JSON has no text
  // position, hence a message different from the "trailing characters" of the text reader.
  json long_arr = json::array({"", "n"});
  for (int i = 0; i < 17; ++i) long_arr.push_back(nullptr);
  long_arr[4] = 0;
  long_arr[5] = "C";
  long_arr[6] = "m";
  long_arr[11] = "a";
  auto v = subs::read_subscription_value(long_arr);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "invalid length 19, expected fewer elements in array");
  for (json bad : {json(nullptr), json(3), json("s")}) {
    auto r = subs::read_subscription_value(bad);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("expected struct Subscription"), std::string::npos) << r.error();
  }
}

TEST(SubscriptionStore, LoadingGivesEmptyForEveryDamage) {
  testing_support::TempHome home;
  // A missing file counts as an empty list too.
  EXPECT_TRUE(subs::load_subscriptions().empty());
  // One bad record empties the whole result: the third text has two good records, but the last
  // lacks a name, so none is returned. The last text holds a byte that is not valid UTF-8.
  for (const char* text : {"[]", "", "{}", R"([{"name":"a"},{"name":"b"},{"uuid":"c"}])", "[{\"name\":\"\xff\"}]"}) {
    home.write(".veskshots/subscriptions.json", text);
    EXPECT_TRUE(subs::load_subscriptions().empty()) << text;
  }
  // Object and array records may be mixed in one list.
  home.write(".veskshots/subscriptions.json", R"([{"name":"a"}, ["x","b"]])");
  auto list = subs::load_subscriptions();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].uuid, "x");
}

TEST(SubscriptionStore, UpdateWritesPrivatelyAndLeavesDamagedFiles) {
  testing_support::TempHome home;
  const std::string path = config::subscriptions_path();
  // A change that does nothing still writes, so the missing file appears as an empty list,
  // readable and writable by its owner only.
  ASSERT_TRUE(subs::update_subscriptions([](std::vector<Subscription>&) -> Status { return {}; }));
  EXPECT_EQ(home.read(".veskshots/subscriptions.json"), "[]");
  EXPECT_EQ(testing_support::file_mode(path), 0600u);

  // A change that fails writes nothing.
  auto refused = subs::update_subscriptions([](std::vector<Subscription>& l) -> Status {
    // The list has already grown when the error is returned, so the unchanged file shows that the
    // change worked on a copy in memory.
    l.emplace_back();
    return Err("no");
  });
  EXPECT_EQ(refused.error(), "no");
  EXPECT_EQ(home.read(".veskshots/subscriptions.json"), "[]");

  // A file that does not parse is left as it is: the change is refused and
  // not even run.
  const std::string damaged = R"([{"name":"kept"},{"oops":1}])";
  home.write(".veskshots/subscriptions.json", damaged);
  auto kept = subs::update_subscriptions([](std::vector<Subscription>&) -> Status {
    ADD_FAILURE() << "a change over a damaged store ran";
    return {};
  });
  ASSERT_FALSE(kept);
  // Only the two ends of the message are fixed; the parser's own text stands between them.
  EXPECT_TRUE(kept.error().starts_with(path + " 解析失败:") && kept.error().ends_with("(未覆盖)")) << kept.error();
  EXPECT_EQ(home.read(".veskshots/subscriptions.json"), damaged);
}

TEST(SubscriptionStore, RemoveByIdAndNewIds) {
  std::vector<Subscription> l(4);
  l[0].uuid = "a";
  l[1].uuid = "b";
  l[2].uuid = "a";
  l[3].uuid = "A";
  // Removes every record with the id, not just the first, compares case and keeps the order of the
  // rest.
  subs::remove_by_id(l, "a");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].uuid, "b");
  EXPECT_EQ(l[1].uuid, "A");
  subs::remove_by_id(l, "zz");
  EXPECT_EQ(l.size(), 2u);

  // The id is the time in nanoseconds, seconds times 1000000000 plus the second argument, in
  // lower-case hex without padding. A time before the epoch becomes 0.
  EXPECT_EQ(subs::new_sub_id(1735689600, 0), "sub-1816687ec0570000");
  EXPECT_EQ(subs::new_sub_id(-5, 0), "sub-0");
  EXPECT_EQ(subs::new_sub_id(0, 255), "sub-ff");
  const std::string now = subs::new_sub_id_now();
  EXPECT_EQ(now.substr(0, 4), "sub-");
  EXPECT_EQ(now.find_first_not_of("0123456789abcdef", 4), std::string::npos);
}
