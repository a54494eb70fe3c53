/*
 * Checks what is computed from a stored record for a given day: the next billing date, the days
 * left, the monthly amount and the trial countdown. Most tests build a record from JSON text, pass
 * it to the view function with a fixed day number and compare the result, so they do not depend on
 * the real date. The rest cover the clock, the date parser, the ordering of views and the pruning
 * of sent notices.
 */
#include <gtest/gtest.h>

#include "subs/subscription.hpp"
#include "subs_helpers.hpp"
#include "support/scoped_env.hpp"

using subs_test::day;
using subs_test::sub;

// Today itself counts as a billing date, giving 0 days. A day missing from a month is clamped for
// that month only: from 2025-01-31 the bill falls on 28 February, then on 31 March again. A
// billing day overrides the day of the first billing date, and also serves when that date cannot
// be parsed. Unknown cycles such as "biweekly" count as monthly. A custom cycle steps in days: 10
// from 1 January gives 11, 21 and 31, so on the 22nd 9 days are left; a step of 0 gives no date.
TEST(SubscriptionView, NextBillingTable) {
  struct Case {
    const char* record;
    const char* today;
    const char* next;  // nullptr: none
    int64_t days;
  } cases[] = {
      {R"({"name":"a","first_billed":"2025-01-31"})", "2025-02-10", "2025-02-28", 18},
      {R"({"name":"a","first_billed":"2025-01-31"})", "2025-03-01", "2025-03-31", 30},
      {R"({"name":"a","first_billed":"2025-01-31","billing_day":15})", "2025-02-10", "2025-02-15", 5},
      {R"({"name":"a","billing_day":10})", "2025-06-10", "2025-06-10", 0},
      {R"({"name":"a","billing_day":10})", "2025-06-11", "2025-07-10", 29},
      {R"({"name":"a","billing_day":31})", "2024-02-05", "2024-02-29", 24},
      {R"({"name":"a","billing_day":31})", "2025-02-05", "2025-02-28", 23},
      {R"({"name":"a","cycle":"yearly","first_billed":"2024-02-29"})", "2025-06-01", "2026-02-28", 272},
      {R"({"name":"a","cycle":"yearly","first_billed":"2024-02-29"})", "2027-06-01", "2028-02-29", 273},
      {R"({"name":"a","cycle":"yearly","billing_day":5})", "2025-12-16", "2026-12-05", 354},
      {R"({"name":"a","cycle":"quarterly","first_billed":"2025-01-15"})", "2025-05-01", "2025-07-15", 75},
      {R"({"name":"a","cycle":"weekly","first_billed":"2025-01-06"})", "2025-01-20", "2025-01-20", 0},
      {R"({"name":"a","cycle":"weekly","first_billed":"2025-01-06"})", "2025-01-21", "2025-01-27", 6},
      {R"({"name":"a","cycle":"weekly","billing_day":3})", "2025-01-21", "2025-01-21", 0},
      {R"({"name":"a","cycle":"custom","billing_day":3})", "2025-01-21", "2025-01-21", 0},
      {R"({"name":"a","cycle":"custom","cycle_days":10,"first_billed":"2025-01-01"})", "2025-01-22", "2025-01-31", 9},
      {R"({"name":"a","cycle":"custom","cycle_days":0,"first_billed":"2025-01-01"})", "2025-01-22", nullptr, 0},
      {R"({"name":"a","first_billed":"2030-05-20"})", "2025-01-01", "2030-05-20", 1965},
      {R"({"name":"a","first_billed":"2025/01/05"})", "2025-03-10", nullptr, 0},
      {R"({"name":"a","first_billed":"2025/01/05","billing_day":5})", "2025-03-10", "2025-04-05", 26},
      {R"({"name":"a","cycle":"Monthly","first_billed":"2025-01-31"})", "2025-02-10", "2025-02-28", 18},
      {R"({"name":"a","cycle":"biweekly","billing_day":20})", "2025-02-10", "2025-02-20", 10},
      {R"({"name":"a"})", "2025-02-10", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto v = subs::to_view(sub(c.record), day(c.today));
    // The date and the day count are absent together.
    if (!c.next) {
      EXPECT_FALSE(v.next_billing) << c.record << " " << c.today;
      EXPECT_FALSE(v.days_until);
      continue;
    }
    ASSERT_TRUE(v.next_billing) << c.record << " " << c.today;
    EXPECT_EQ(*v.next_billing, c.next) << c.record << " " << c.today;
    EXPECT_EQ(*v.days_until, c.days) << c.record << " " << c.today;
  }
}

// The search stops 600 months after the first billing, so March 1965 ends at March 2015. That date
// is returned although it is past, which makes the day count negative.
TEST(SubscriptionView, GivesUpAfterSixHundredMonths) {
  auto v = subs::to_view(sub(R"({"name":"a","first_billed":"1965-03-10"})"), day("2025-06-01"));
  EXPECT_EQ(*v.next_billing, "2015-03-10");
  EXPECT_LT(*v.days_until, -3000);
}

// Nothing is compared: the test passes if each call returns. The values sit outside the calendar
// or at the limits of 32-bit and 64-bit integers, where date arithmetic could overflow.
TEST(SubscriptionView, OddStoredValuesNeverFail) {
  for (const char* r : {R"({"name":"a","first_billed":"2025-13-00","billing_day":0})",
                        R"({"name":"a","cycle":"yearly","first_billed":"+99999999999999-0-4294967295"})",
                        R"({"name":"a","cycle":"weekly","first_billed":"9223372036854775807-1-1"})",
                        R"({"name":"a","trial_end":"0-0-0","billing_day":4294967295})"})
    (void)subs::to_view(sub(r), day("2025-01-01"));
}

// Yearly prices are divided by 12 and quarterly ones by 3; weekly is 52 weeks over 12 months, so
// 10 gives 43.33. Custom is price times 30 over the days: 30 * 30 / 90 = 10, with 0 days counted
// as 1. Without days, or with an unknown cycle such as "Yearly", the price stays as it is.
TEST(SubscriptionView, MonthlyAmountsTrialAndJson) {
  struct Case {
    const char* record;
    double amount;
  } cases[] = {
      {R"({"name":"a","price":120,"cycle":"yearly"})", 10},
      {R"({"name":"a","price":30,"cycle":"quarterly"})", 10},
      {R"({"name":"a","price":10,"cycle":"weekly"})", 43.333333333333336},
      {R"({"name":"a","price":30,"cycle":"custom","cycle_days":90})", 10},
      {R"({"name":"a","price":3,"cycle":"custom","cycle_days":0})", 90},
      {R"({"name":"a","price":3,"cycle":"custom"})", 3},
      {R"({"name":"a","price":7.5,"cycle":"Yearly","status":"paused"})", 7.5},
  };
  // The comparison is exact to the last bit, so reordering the arithmetic can fail the weekly
  // case.
  for (const auto& c : cases) EXPECT_EQ(subs::to_view(sub(c.record), day("2025-01-01")).monthly_amount, c.amount) << c.record;

  // Spaces around the date are ignored, and a trial that ended ten days ago counts as -10.
  auto v = subs::to_view(sub(R"({"uuid":"u","name":"a","trial_end":" 2025-01-01 ","billing_day":12})"), day("2025-01-11"));
  EXPECT_EQ(*v.trial_days_until, -10);
  const std::string j = jsonx::compact(v.to_json());
  // The computed fields follow the record's own keys, the last of which is the renewal price.
  EXPECT_NE(j.find(R"("renew_price":null,"next_billing":"2025-01-12","monthly_amount":0.0,"days_until":1,"trial_days_until":-10})"),
            std::string::npos)
      << j;
  EXPECT_FALSE(subs::to_view(sub(R"({"name":"a","trial_end":"soon"})"), 0).trial_days_until);
}

// 20:00 UTC is 04:00 the next morning in Shanghai, so today must come from local time.
TEST(SubscriptionView, TodayFollowsTheClock) {
  testing_support::ScopedEnv tz("TZ", "Asia/Shanghai");
  testing_support::ScopedEnv now("VESKOS_NOW", "2025-03-01T20:00:00Z");
  EXPECT_EQ(subs::today_number(), day("2025-03-02"));
}

// The parser splits on dashes and does not check the calendar, so month 13 and 30 February pass.
// Outer whitespace is trimmed, including the wide space U+3000, and a leading plus is allowed.
// Inner spaces, a leading minus, a fourth part or a number too large for 64 bits are refused.
TEST(SubscriptionView, ParseYmd) {
  struct Case {
    const char* text;
    bool ok;
    int64_t y, m, d;
  } cases[] = {
      {"2025-03-05", true, 2025, 3, 5},     {" 2025-3-5\u3000", true, 2025, 3, 5},
      {"+2025-01-05", true, 2025, 1, 5},    {"2025-2-30", true, 2025, 2, 30},
      {"2025-13-01", true, 2025, 13, 1},    {"2025/01/05", false, 0, 0, 0},
      {"20250105", false, 0, 0, 0},         {"2025-01-05T10:00", false, 0, 0, 0},
      {"2025 - 01 - 05", false, 0, 0, 0},   {"-2025-01-05", false, 0, 0, 0},
      {"2025-03", false, 0, 0, 0},          {"2025-03-05-01", false, 0, 0, 0},
      {"2025--05", false, 0, 0, 0},         {"99999999999999999999-1-1", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = subs::parse_ymd(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_TRUE(r->y == c.y && r->m == c.m && r->d == c.d) << c.text;
    }
  }
}

TEST(SubscriptionView, OrderAndPruning) {
  std::vector<subs::SubscriptionView> views(5);
  const char* dates[] = {"2025-03-01", nullptr, "2025-02-01", nullptr, "2025-02-01"};
  for (int i = 0; i < 5; ++i) {
    views[i].sub.uuid = std::to_string(i);
    if (dates[i]) views[i].next_billing = dates[i];
  }
  subs::sort_views(views);
  std::string order;
  for (const auto& v : views) order += v.sub.uuid;
  // Earliest date first, undated views last, and ties keep their input order: 2 and 4 share a
  // date, then 0, then 1 and 3.
  EXPECT_EQ(order, "24013");

  std::map<std::string, std::string> sent{{"a:bill", "2025-01-01"}, {"a:trial", "x"}, {"b:bill", "y"}};
  // Keeps just the entries whose key is in the given set; "c:bill" has no entry and none is
  // created.
  subs::prune_notified(sent, {"a:bill", "c:bill"});
  EXPECT_EQ(sent, (std::map<std::string, std::string>{{"a:bill", "2025-01-01"}}));
  subs::prune_notified(sent, {});
  EXPECT_TRUE(sent.empty());
}
