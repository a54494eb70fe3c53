#pragma once
// The subscription record, subscriptions.json, and the views computed from
// a record: next billing date, amount per month, days until the bill and
// until the end of a trial.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"

namespace subs {

std::string default_currency();
std::string default_cycle();
std::string default_status();

struct Subscription {
  std::string uuid;
  std::string name;
  std::optional<std::string> account;
  std::optional<std::string> plan;
  double price = 0;
  std::string currency = default_currency();
  std::string cycle = default_cycle();
  std::optional<uint32_t> cycle_days;
  std::optional<std::string> first_billed;
  std::optional<uint32_t> billing_day;
  std::optional<std::string> category;
  std::string status = default_status();
  std::optional<std::string> payment_method;
  std::optional<std::string> note;
  std::optional<std::string> added_at;
  std::optional<std::string> source;
  std::optional<std::string> trial_end;
  std::optional<double> renew_price;

  static Subscription read_record(rec::In& in);
  // All 18 keys in declared order; absent optionals as null.
  json to_json() const;
};

// One record from a whole JSON text (object or array form, only whitespace
// around it); messages carry " at line L column C".
Result<Subscription> read_subscription_text(std::string_view text);
// One record from a parsed value (object or array).
Result<Subscription> read_subscription_value(const json& v);

// The stored list in file order; a missing or damaged file reads as empty.
std::vector<Subscription> load_subscriptions();
// The same for a reader that shows the list: a file that is there but
// cannot be read as the list is an error naming it.
Result<std::vector<Subscription>> read_subscriptions();
// The stored form: a pretty array, two-space indent, "[]" when empty.
std::string stored_text(const std::vector<Subscription>& list);

// Runs `change` on the stored list under the file's lock (re-read inside
// it) and, when it succeeds, writes the list back through a temporary file
// and a rename (0600). A file that cannot be read or parsed is left as it
// is and the change fails with a text naming it. `change`'s own error
// writes nothing.
Status update_subscriptions(const std::function<Status(std::vector<Subscription>&)>& change);

// The list without every record whose uuid equals `id` byte for byte.
void remove_by_id(std::vector<Subscription>& list, const std::string& id);

// "sub-" and the nanoseconds since the epoch in lower-case hex (sub-0 for a
// time before it).
std::string new_sub_id(int64_t secs, uint32_t nanos);
std::string new_sub_id_now();

// ---- views -----------------------------------------------------------------

struct Ymd {
  int64_t y, m, d;
};
// Trimmed text split at "-" into exactly three signed decimal integers
// (optional leading "+", ASCII digits only); no range check.
std::optional<Ymd> parse_ymd(std::string_view text);
// Day number (days since 1970-01-01) of a date; out-of-range months and
// days are carried over rather than refused.
int64_t day_number(int64_t y, int64_t m, int64_t d);
// Monthly, quarterly and yearly stepping from (year, month), clamping the
// day in each month afresh; gives up after 600 steps.
Ymd next_month_based(int64_t year, int64_t month, int64_t day, int64_t step, int64_t today);
// Today's local day number (the same day clock::today_local names).
int64_t today_number();

struct SubscriptionView {
  Subscription sub;
  std::optional<std::string> next_billing;
  double monthly_amount = 0;
  std::optional<int64_t> days_until;
  std::optional<int64_t> trial_days_until;
  // The record's 18 keys followed by the four computed ones.
  json to_json() const;
};

SubscriptionView to_view(Subscription s, int64_t today);
SubscriptionView to_view(Subscription s);
// Stable: views with a next billing first, by date text; the rest after, in order.
void sort_views(std::vector<SubscriptionView>& views);
// Keeps only the entries whose key is among `due`.
void prune_notified(std::map<std::string, std::string>& sent, const std::set<std::string>& due);

}  // namespace subs
