#pragma once
// When a subscription's next bill falls, what it costs per month, and the
// order in which subscriptions are listed. Pure computation on values; only
// `today()` reads the clock (VESKOS_NOW honoured).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace subsview {

struct Ymd {
  int64_t y = 0, m = 0, d = 0;
};

struct Today {
  int64_t day = 0;  // days since 1970-01-01 (local calendar)
  int64_t y = 1970, m = 1;
};
Today today();
Today today_of_day(int64_t day);

// "YYYY-MM-DD" (each piece an optional "+" and ASCII digits, no range check); none otherwise.
std::optional<Ymd> parse_ymd(std::string_view text);
// Day number of a date; none for dates no calendar holds (month outside
// 1..12, day 0, years so large the count would overflow).
std::optional<int64_t> day_number(const Ymd& d);
// The first month-stepped date on or after `today`, the day clamped afresh in
// every month; gives up after 600 steps.
Ymd next_month_based(int64_t year, int64_t month, int64_t day, int64_t step, int64_t today);
std::string ymd_text(const Ymd& d);

// The parts of a record that decide its bills.
struct Terms {
  std::string cycle = "monthly";
  std::optional<uint32_t> cycle_days;
  std::optional<std::string> first_billed;
  std::optional<uint32_t> billing_day;
  double price = 0;
  std::optional<std::string> trial_end;
};

struct Computed {
  std::optional<std::string> next_billing;
  double monthly_amount = 0;
  std::optional<int64_t> days_until;
  std::optional<int64_t> trial_days_until;
};

Computed compute(const Terms& t, const Today& today);

// Terms read from a record in its JSON (stored or answer) form; absent or
// ill-typed keys take the record's defaults.
Terms terms_of(const json& record);
// A record's view: the record's keys followed by next_billing,
// monthly_amount, days_until and trial_days_until.
json to_view(json record, const Today& today);
json to_view(json record);

// View order: dated before undated, dates byte by byte; stable.
bool view_before(const std::optional<std::string>& a, const std::optional<std::string>& b);
void sort_views(std::vector<json>& views);

// Keeps the sent-notice entries whose key is due now.
std::map<std::string, std::string> prune_notified(std::map<std::string, std::string> sent,
                                                  const std::set<std::string>& due_keys);

}  // namespace subsview
