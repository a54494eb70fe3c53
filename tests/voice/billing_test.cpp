// Next billing dates, monthly amounts, the listing order and the pruning of
// sent notices, with a fixed "today".
#include <gtest/gtest.h>

#include "lib/json.hpp"
#include "subsview/billing.hpp"
#include "support/scoped_env.hpp"

using namespace subsview;

namespace {

// Pins "today" to a literal date, so that the tests can hand to_view a plain JSON record and
// compare the fields it adds with fixed values. The remaining tests call the parsing, sorting,
// pruning and clock functions directly. Both optionals are dereferenced unchecked here, so the
// text must be a date that parses and has a day number.
Today on(const std::string& date) { return today_of_day(*day_number(*parse_ymd(date))); }

// The anchors are passed as json so that a case can give either one as null. A cycle_days left out
// is stored as null, not omitted, which is what the default-length cases rely on.
json record(const std::string& cycle, json first, json bday, json cycle_days = nullptr) {
  return json{{"uuid", "u"},         {"name", "n"},           {"price", 10.0}, {"cycle", cycle},
              {"cycle_days", cycle_days}, {"first_billed", first}, {"billing_day", bday}};
}

struct DateCase {
  const char* what;
  json rec;
  const char* today;
  json next;  // null: no next billing
};

TEST(Billing, NextBillingDates) {
  // Month steps count from the first date, not from the previous result: 2025-01-31 gives 02-28
  // and then 03-31. Quarterly goes 01-15, 04-15, 07-15, the first one not before 05-01. Weekly
  // from 01-06 lands on 01-20, which still counts on that day, while a day later the answer is
  // 01-27. An unreadable first date yields null unless a billing day can stand in for it.
  const DateCase cases[] = {
      {"month end clamps", record("monthly", "2025-01-31", nullptr), "2025-02-10", "2025-02-28"},
      {"clamp is afresh each month", record("monthly", "2025-01-31", nullptr), "2025-03-01", "2025-03-31"},
      {"billing day wins for monthly", record("monthly", "2025-01-31", 15), "2025-02-10", "2025-02-15"},
      {"today counts", record("monthly", nullptr, 10), "2025-06-10", "2025-06-10"},
      {"day passed", record("monthly", nullptr, 10), "2025-06-11", "2025-07-10"},
      {"day 31 leap Feb", record("monthly", nullptr, 31), "2024-02-05", "2024-02-29"},
      {"day 31 Feb", record("monthly", nullptr, 31), "2025-02-05", "2025-02-28"},
      {"yearly leap day", record("yearly", "2024-02-29", nullptr), "2025-06-01", "2026-02-28"},
      {"yearly leap day again", record("yearly", "2024-02-29", nullptr), "2027-06-01", "2028-02-29"},
      {"yearly day only", record("yearly", nullptr, 5), "2025-12-16", "2026-12-05"},
      {"yearly first wins over day", record("yearly", "2025-03-20", 5), "2025-01-01", "2025-03-20"},
      {"quarterly", record("quarterly", "2025-01-15", nullptr), "2025-05-01", "2025-07-15"},
      {"weekly on the day", record("weekly", "2025-01-06", nullptr), "2025-01-20", "2025-01-20"},
      {"weekly next", record("weekly", "2025-01-06", nullptr), "2025-01-21", "2025-01-27"},
      {"weekly without first is today", record("weekly", nullptr, 3), "2025-01-21", "2025-01-21"},
      {"custom without first is today", record("custom", nullptr, 3, 10), "2025-01-21", "2025-01-21"},
      {"custom zero days", record("custom", "2025-01-01", nullptr, 0), "2025-01-21", nullptr},
      {"custom default 30", record("custom", "2025-01-01", nullptr), "2025-01-21", "2025-01-31"},
      {"future first", record("monthly", "2030-05-20", nullptr), "2025-01-21", "2030-05-20"},
      {"unparsable first", record("monthly", "2025/01/05", nullptr), "2025-01-21", nullptr},
      {"unparsable first, day from today", record("monthly", "2025/01/05", 5), "2025-01-21", "2025-02-05"},
      {"capital Monthly is monthly", record("Monthly", "2025-01-31", nullptr), "2025-02-10", "2025-02-28"},
      {"biweekly is monthly", record("biweekly", "2025-01-31", nullptr), "2025-02-10", "2025-02-28"},
      {"no anchor", record("monthly", nullptr, nullptr), "2025-02-10", nullptr},
      {"month 13 is unreadable", record("monthly", "2025-13-01", nullptr), "2025-02-10", nullptr},
      {"billing day 0 reads as the 1st", record("monthly", nullptr, 0), "2025-02-10", "2025-03-01"},
      {"huge year does not overflow", record("weekly", "999999999999999999-01-01", nullptr), "2025-02-10",
       "2025-02-10"},
  };
  for (const auto& c : cases) {
    const json v = to_view(c.rec, on(c.today));
    EXPECT_EQ(v["next_billing"], c.next) << c.what;
    // A record without a next date must show a null count, not 0, which would read as due today.
    if (c.next.is_null()) {
      EXPECT_TRUE(v["days_until"].is_null()) << c.what;
    }
  }
}

// Both counts are signed and measured from today: 01-11 to 01-31 is 20, and a trial that ended on
// 01-01 is -10. The last check counts to the clamped date, 02-10 to 02-28, hence 18.
TEST(Billing, DaysUntilAndTrial) {
  json r = record("monthly", "2025-01-31", nullptr);
  r["trial_end"] = "2025-01-01";
  const json v = to_view(r, on("2025-01-11"));
  EXPECT_EQ(v["next_billing"], "2025-01-31");
  EXPECT_EQ(v["days_until"], 20);
  EXPECT_EQ(v["trial_days_until"], -10);
  EXPECT_EQ(to_view(record("monthly", "2025-01-31", nullptr), on("2025-02-10"))["days_until"], 18);
}

// The search is bounded: 600 months after 2025-03 is 2075-03, still ten years before this today.
// The last date reached is returned as it is, so next_billing can lie in the past with a negative
// days_until.
TEST(Billing, GivesUpAfterSixHundredMonths) {
  const Today t = on("2085-03-10");
  const json v = to_view(record("monthly", "2025-03-10", nullptr), t);
  EXPECT_EQ(v["next_billing"], "2075-03-10");
  EXPECT_LT(v["days_until"].get<int64_t>(), -3000);
}

// Weekly is price * 52 / 12, so 10 gives 43.33. Custom is scaled to 30 days: 30 per 90 days gives
// 10, and null days count as 30. Zero days count as one here, giving 900, although the same value
// yields no next date.
TEST(Billing, MonthlyAmounts) {
  struct Case {
    const char* cycle;
    double price;
    json days;
    double want;
  } cases[] = {{"yearly", 120, nullptr, 10},   {"weekly", 10, nullptr, 43.333333333333336},
               {"custom", 30, 90, 10},         {"custom", 30, 0, 900},
               {"custom", 30, nullptr, 30},    {"quarterly", 30, nullptr, 10},
               {"Monthly", 7.5, nullptr, 7.5}, {"monthly", 68, nullptr, 68}};
  for (const auto& c : cases) {
    json r = record(c.cycle, nullptr, nullptr, c.days);
    r["price"] = c.price;
    EXPECT_DOUBLE_EQ(to_view(r, on("2025-01-01"))["monthly_amount"].get<double>(), c.want) << c.cycle;
  }
}

// The comparison includes order, so it depends on json keeping insertion order. The added keys are
// present even when their values are null, as next_billing is here with no anchor.
TEST(Billing, ViewKeepsRecordKeysThenAddsFour) {
  const json v = to_view(record("monthly", nullptr, nullptr), on("2025-01-01"));
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> want = {"uuid",         "name",           "price",      "cycle",
                                         "cycle_days",   "first_billed",   "billing_day", "next_billing",
                                         "monthly_amount", "days_until", "trial_days_until"};
  EXPECT_EQ(keys, want);
}

// Parsing checks the shape only: 2025-2-30 and month 13 pass, and it is to_view that gives no next
// date for month 13. Empty parts, inner spaces, a leading minus, a time suffix and a year too long
// for the integer are refused.
TEST(Billing, ParseYmd) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"2025-2-30", true},        {"2025-13-01", true},     {"+2025-01-05", true},
               {"\xE3\x80\x80 2025-01-05 ", true},  // ideographic space trimmed
               {"2025/01/05", false},      {"20250105", false},      {"2025-01-05T10:00", false},
               {"2025 - 01 - 05", false},  {"-2025-01-05", false},   {"2025--05", false},
               {"99999999999999999999-01-01", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_ymd(c.text).has_value(), c.ok) << c.text;
  const auto d = parse_ymd("+2025-3-5");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->y, 2025);
  EXPECT_EQ(d->m, 3);
  EXPECT_EQ(d->d, 5);
}

// Earlier dates come first and nulls last. Records 3 and 5 share a date, as 2 and 4 share null, so
// each pair must keep its input order.
TEST(Billing, ListingOrderIsStable) {
  std::vector<json> views = {{{"n", 1}, {"next_billing", "2025-03-01"}},
                             {{"n", 2}, {"next_billing", nullptr}},
                             {{"n", 3}, {"next_billing", "2025-02-01"}},
                             {{"n", 4}, {"next_billing", nullptr}},
                             {{"n", 5}, {"next_billing", "2025-02-01"}}};
  sort_views(views);
  std::vector<int> order;
  for (const auto& v : views) order.push_back(v["n"]);
  EXPECT_EQ(order, (std::vector<int>{3, 5, 1, 2, 4}));
}

// The result is the part of the sent map whose keys are still due, with values unchanged. A due
// key that was never sent, such as c:bill, is not added, and an empty due set clears everything.
TEST(Billing, PruneKeepsOnlyDueKeys) {
  std::map<std::string, std::string> sent = {{"a:bill", "2025-01-01"}, {"a:trial", "2025-01-02"}, {"b:bill", "x"}};
  EXPECT_EQ(prune_notified(sent, {"a:bill", "c:bill"}), (std::map<std::string, std::string>{{"a:bill", "2025-01-01"}}));
  EXPECT_TRUE(prune_notified(sent, {}).empty());
}

TEST(Billing, TodayFollowsTheClockAndZone) {
  // Declared outside the inner block so that both zones read the same instant: 23:30 UTC on the
  // 10th is already 07:30 on the 11th in Shanghai.
  testing_support::ScopedEnv now("VESKOS_NOW", "2025-02-10T23:30:00Z");
  {
    testing_support::ScopedEnv tz("TZ", "UTC");
    // The day is fixed to 1, so this checks only year and month; the next line checks the day
    // number.
    EXPECT_EQ(ymd_text({today().y, today().m, 1}), "2025-02-01");
    EXPECT_EQ(today().day, *day_number({2025, 2, 10}));
  }
  testing_support::ScopedEnv tz("TZ", "Asia/Shanghai");
  EXPECT_EQ(today().day, *day_number({2025, 2, 11}));
}

}  // namespace
