/*
 * Checks which subscriptions count as due, which of them raise a notice and what
 * subs_notified.json remembers. notify_due() returns the due records whether or not they were
 * announced before, and hands new notices to a callback, here one from Shown that collects the
 * bodies. The remembered map leads from uuid plus "bill" or "trial" to the announced date, so a
 * new date brings a new notice. Clock and zone are pinned through the environment wherever due
 * dates are computed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.hpp"
#include "subs/notify.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

using testing_support::ScopedEnv;

namespace {

struct Shown {
  std::vector<std::string> bodies;
  // The callback captures this, so the Shown object must outlive it.
  subs::ShowNotice fn() {
    return [this](const std::string& title, const std::string& body) {
      EXPECT_EQ(title, "订阅提醒");
      bodies.push_back(body);
    };
  }
};

// Joins the one-letter uuids in list order, so a single comparison covers both membership and
// order.
std::string uuids(const std::vector<subs::SubscriptionView>& v) {
  std::string s;
  for (const auto& x : v) s += x.sub.uuid;
  return s;
}

json notified(const testing_support::TempHome& home) { return json::parse(home.read(".veskshots/subs_notified.json")); }

// Seen from 2025-02-10, a is seven days off and just inside the window, while b at eight is
// outside. c and w are due today, d has a bill and a trial end, e is paused, and f's trial ended
// yesterday with its bill 15 days away.
const char* kRecords = R"([
  {"uuid":"a","name":"Netflix","price":9.99,"currency":"USD","billing_day":17,"account":"Apple ID"},
  {"uuid":"b","name":"B","billing_day":18},
  {"uuid":"c","name":"","price":15,"currency":"usd","billing_day":10},
  {"uuid":"d","name":"D","price":20,"billing_day":13,"trial_end":"2025-02-15","renew_price":29.9,"account":""},
  {"uuid":"e","name":"E","billing_day":11,"status":"paused"},
  {"uuid":"f","name":"F","billing_day":25,"trial_end":"2025-02-09"},
  {"uuid":"w","name":"W","cycle":"weekly","first_billed":"2025-02-10","price":2.5,"currency":"GBP"}
])";

}  // namespace

TEST(DueNotices, AnnouncesEachDueDateOnce) {
  testing_support::TempHome home;
  ScopedEnv tz("TZ", "UTC");
  home.write(".veskshots/subscriptions.json", kRecords);
  // The entries for e and gone are no longer due and must disappear. The one for a holds its
  // current due date, so a is returned but not announced.
  home.write(".veskshots/subs_notified.json", R"({"e:bill":"2025-02-11","gone:trial":"2025-01-01","a:bill":"2025-02-17"})");
  {
    ScopedEnv now("VESKOS_NOW", "2025-02-10T08:00:00Z");
    Shown shown;
    auto due = subs::notify_due(shown.fn());
    EXPECT_EQ(uuids(due), "acdw");
    // An empty name drops its separator, but an empty account still leaves a trailing one; only an
    // absent account adds nothing. The renewal price 29.9 is shown rounded to 30.
    EXPECT_EQ(shown.bodies, (std::vector<std::string>{
                                "今天扣费 ¥15",
                                "D · 3 天后扣费 ¥20 · ",
                                "D · 试用/优惠5 天后到期,之后按 ¥30 扣费 · ",
                                "W · 今天扣费 £2.5",
                            }));
    EXPECT_EQ(notified(home), (json{{"a:bill", "2025-02-17"},
                                    {"c:bill", "2025-02-10"},
                                    {"d:bill", "2025-02-13"},
                                    {"d:trial", "2025-02-15"},
                                    {"w:bill", "2025-02-10"}}));
    EXPECT_EQ(testing_support::file_mode(config::subs_notified_path()), 0600u);

    Shown again;
    EXPECT_EQ(uuids(subs::notify_due(again.fn())), "acdw");
    EXPECT_TRUE(again.bodies.empty());
  }
  {
    // A week on: the weekly bill is a new date, the others left the window.
    ScopedEnv now("VESKOS_NOW", "2025-02-17T08:00:00Z");
    Shown shown;
    // a is due today but was announced under this very date, so it stays silent. b is now one day
    // off, and w has moved from the 10th to the 17th.
    EXPECT_EQ(uuids(subs::notify_due(shown.fn())), "abw");
    EXPECT_EQ(shown.bodies, (std::vector<std::string>{"B · 1 天后扣费 ¥0", "W · 今天扣费 £2.5"}));
    EXPECT_EQ(notified(home), (json{{"a:bill", "2025-02-17"}, {"b:bill", "2025-02-18"}, {"w:bill", "2025-02-17"}}));
  }
}

TEST(DueNotices, FirstNoticeOfABillSevenDaysOut) {
  testing_support::TempHome home;
  ScopedEnv tz("TZ", "UTC");
  ScopedEnv now("VESKOS_NOW", "2025-02-10T08:00:00Z");
  home.write(".veskshots/subscriptions.json", kRecords);
  // No notified file exists here, so a is announced, unlike in the test above.
  Shown shown;
  (void)subs::notify_due(shown.fn());
  ASSERT_FALSE(shown.bodies.empty());
  EXPECT_EQ(shown.bodies[0], "Netflix · 7 天后扣费 $9.99 · Apple ID");
}

TEST(DueNotices, DamagedOrMissingStoreStartsAfresh) {
  testing_support::TempHome home;
  ScopedEnv tz("TZ", "UTC");
  ScopedEnv now("VESKOS_NOW", "2025-02-10T08:00:00Z");
  Shown none;
  EXPECT_TRUE(subs::notify_due(none.fn()).empty());
  // Written even when nothing is due.
  EXPECT_EQ(home.read(".veskshots/subs_notified.json"), "{}");

  home.write(".veskshots/subscriptions.json", R"([{"uuid":"c","name":"C","billing_day":10}])");
  // A number stands where a date text belongs, so the whole map is discarded and the bill is
  // announced again.
  home.write(".veskshots/subs_notified.json", R"({"c:bill":1})");
  Shown shown;
  (void)subs::notify_due(shown.fn());
  EXPECT_EQ(shown.bodies.size(), 1u);
  EXPECT_EQ(notified(home), (json{{"c:bill", "2025-02-10"}}));
  bool kept = false;
  // The damaged file is kept under a new name whose ending varies, hence the search by prefix.
  for (const auto& e : std::filesystem::directory_iterator(home.data_dir()))
    kept |= e.path().filename().string().rfind("subs_notified.json.bad-", 0) == 0;
  EXPECT_TRUE(kept);
}

TEST(DueNotices, Texts) {
  // Codes are matched with their case: "usd" gets the same fallback as an unknown or empty code.
  for (auto [c, sym] : {std::pair{"USD", "$"}, {"EUR", "€"}, {"GBP", "£"}, {"usd", "¥"}, {"JPY", "¥"}, {"", "¥"}})
    EXPECT_EQ(subs::currency_symbol(c), sym) << c;
  // Prints the shortest digits that read back as the same double, and no exponent even for 1e21.
  for (auto [v, t] : {std::pair{15.0, "15"}, {9.99, "9.99"}, {0.1 + 0.2, "0.30000000000000004"}, {1e21, "1000000000000000000000"}})
    EXPECT_EQ(subs::price_text(v), t);
  // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; -0.4 keeps its sign.
  for (auto [v, t] : {std::pair{29.9, "30"}, {2.5, "2"}, {3.5, "4"}, {-0.4, "-0"}})
    EXPECT_EQ(subs::whole_text(v), t);
  EXPECT_EQ(subs::day_text(0), "今天");
  EXPECT_EQ(subs::day_text(3), "3 天后");
  EXPECT_EQ(subs::notice_body("", "x"), "x");
  EXPECT_EQ(subs::notice_body("N", "x"), "N · x");
}

TEST(DueNotices, WithoutAnApplicationHandleTheNoticeIsLogged) {
  testing_support::TempHome home;
  home.write(".veskshots/keep", "");
  subs::show_notice("订阅提醒", "x");
  EXPECT_NE(home.read(".veskshots/debug.log").find("[notify] APP_HANDLE 未就绪,跳过本条通知\n"), std::string::npos);
}
