/*
 * Turns a subscription record into its view by working in whole days since 1970-01-01. to_view
 * parses the stored dates, steps or divides forward from an anchor to the first billing day not
 * before today, and converts that day number back to text. Month-based cycles step through
 * calendar months, while weekly and custom ones use plain day arithmetic. Sorting relies on the
 * text form of the dates, and pruning supports the record of sent notices.
 */
#include <algorithm>
#include <cstdio>

#include "clock/clock.hpp"
#include "lib/utext.hpp"
#include "subs/subscription.hpp"

namespace subs {

namespace {

// Built-in division truncates toward zero, so -1 / 12 is 0; this gives -1, which month and day
// arithmetic before the origin needs.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Stored values no calendar has (month 0, day 4e9, year 1e18) must not
// overflow; dates this far out mean nothing anyway.
int64_t clamp(int64_t v, int64_t lim) { return std::clamp(v, -lim, lim); }
// A year of 1e12 is about 3.7e14 days, and day_number limits the day to 4e14, so their sum stays
// far below the 64-bit limit of about 9.2e18.
constexpr int64_t kYearLimit = 1'000'000'000'000;

// (year, month) with the month brought into 1..12.
void normalise(int64_t& y, int64_t& m) {
  y = clamp(y, kYearLimit);
  m = clamp(m, kYearLimit);
  // The year is adjusted first because it needs the old month. Month 14 of 2024 becomes February
  // 2025, and month 0 becomes December of the year before.
  y += floor_div(m - 1, 12);
  m = m - 12 * floor_div(m - 1, 12);
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be in 1..12, since it indexes the table; next_month_based normalises it
// first.
int64_t month_len(int64_t y, int64_t m) {
  static const int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kLen[m - 1];
}

std::optional<int64_t> read_piece(std::string_view p) {
  if (!p.empty() && p[0] == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying, so a number too long for 64 bits is refused instead of
    // overflowing.
    if (v > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string ymd_text(const vesk::clock::Civil& c) {
  char buf[48];
  // Zero padding lets sort_views compare dates as text: without it "2024-10-01" would sort before
  // "2024-9-01".
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.y), c.m, c.d);
  return buf;
}

}  // namespace

std::optional<Ymd> parse_ymd(std::string_view text) {
  // Kept in a named string because the pieces below are views into it.
  const std::string t = utext::trim(text);
  std::vector<std::string_view> parts;
  std::string_view rest = t;
  for (;;) {
    size_t dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  if (parts.size() != 3) return std::nullopt;
  auto y = read_piece(parts[0]), m = read_piece(parts[1]), d = read_piece(parts[2]);
  if (!y || !m || !d) return std::nullopt;
  return Ymd{*y, *m, *d};
}

int64_t day_number(int64_t y, int64_t m, int64_t d) {
  normalise(y, m);
  // Counts from the first of the month and adds the day, so 2023-02-31 comes out as 3 March.
  return vesk::clock::days_from_civil(y, static_cast<unsigned>(m), 1) + clamp(d, kYearLimit * 400) - 1;
}

Ymd next_month_based(int64_t year, int64_t month, int64_t day, int64_t step, int64_t today) {
  int64_t y = year, m = month;
  normalise(y, m);
  for (int steps = 0;;) {
    // Clamps the original day, not the previous result: from 31 January 2023 the candidates are 28
    // February and then 31 March.
    Ymd cand{y, m, std::min(day, month_len(y, m))};
    if (day_number(cand.y, cand.m, cand.d) >= today) return cand;
    m += step;
    while (m > 12) {
      m -= 12;
      ++y;
    }
    // Bounds the loop for very old anchors. 600 monthly steps cover 50 years, so the date returned
    // may still lie before today and give a negative days_until.
    if (++steps >= 600) return Ymd{y, m, std::min(day, month_len(y, m))};
  }
}

int64_t today_number() {
  int64_t s = std::max<int64_t>(vesk::clock::now_epoch(), 0);
  // The offset can make the sum negative just after the epoch, and flooring then gives day -1
  // rather than 0.
  return floor_div(s + vesk::clock::local_offset(s), 86400);
}

SubscriptionView to_view(Subscription s, int64_t today) {
  SubscriptionView v;
  // Plain values with flags: the anchors are read in lambdas below.
  const std::optional<Ymd> parsed = s.first_billed ? parse_ymd(*s.first_billed) : std::nullopt;
  const bool has_first = parsed.has_value();
  const Ymd first = parsed.value_or(Ymd{0, 0, 0});
  const auto tc = vesk::clock::civil_from_days(today);
  const bool has_bday = s.billing_day.has_value();
  const int64_t bday = s.billing_day.value_or(0);

  std::optional<int64_t> next;  // day number
  auto month_based = [&](int64_t step, bool billing_day_wins) {
    if (has_first) {
      // Only the monthly cycle lets the billing day win: first billed on the 15th with billing day
      // 20 bills on the 20th. Quarterly and yearly use it only when there is no readable first
      // date.
      int64_t d = billing_day_wins && has_bday ? bday : first.d;
      Ymd r = next_month_based(first.y, first.m, d, step, today);
      next = day_number(r.y, r.m, r.d);
    } else if (has_bday) {
      Ymd r = next_month_based(tc.y, tc.m, bday, step, today);
      next = day_number(r.y, r.m, r.d);
    }
  };
  auto interval = [&](int64_t n) {
    if (!has_first) {
      next = today;
      return;
    }
    int64_t f = day_number(first.y, first.m, first.d);
    // A future first date is itself the next bill. Otherwise the gap is rounded up to whole
    // intervals: first day 100, today 110 and n 7 give (10 + 6) / 7 = 2 intervals, day 114.
    if (f >= today) next = f;
    else next = f + (today - f + n - 1) / n * n;
  };
  if (s.cycle == "yearly") month_based(12, false);
  else if (s.cycle == "quarterly") month_based(3, false);
  else if (s.cycle == "weekly") interval(7);
  else if (s.cycle == "custom") {
    uint32_t n = s.cycle_days.value_or(30);
    // Zero days would divide by zero in `interval`, so such a record gets no next billing.
    if (n != 0) interval(n);
  } else month_based(1, true);

  if (next) {
    v.next_billing = ymd_text(vesk::clock::civil_from_days(*next));
    v.days_until = *next - today;
  }
  if (s.trial_end)
    if (auto t = parse_ymd(*s.trial_end)) v.trial_days_until = day_number(t->y, t->m, t->d) - today;

  const double p = s.price;
  if (s.cycle == "yearly") v.monthly_amount = p / 12;
  else if (s.cycle == "quarterly") v.monthly_amount = p / 3;
  else if (s.cycle == "weekly") v.monthly_amount = (p * 52) / 12;
  else if (s.cycle == "custom") {
    // A missing length counts as 30 days and zero as 1, which keeps the division below defined. A
    // price of 10 every 60 days comes to 5 a month.
    double n = !s.cycle_days ? 30.0 : *s.cycle_days == 0 ? 1.0 : static_cast<double>(*s.cycle_days);
    v.monthly_amount = (30 * p) / n;
  } else v.monthly_amount = p;
  // Moved last, because everything above still reads from `s`.
  v.sub = std::move(s);
  return v;
}

SubscriptionView to_view(Subscription s) { return to_view(std::move(s), today_number()); }

json SubscriptionView::to_json() const {
  json o = sub.to_json();
  o["next_billing"] = next_billing ? json(*next_billing) : json(nullptr);
  o["monthly_amount"] = monthly_amount;
  o["days_until"] = days_until ? json(*days_until) : json(nullptr);
  o["trial_days_until"] = trial_days_until ? json(*trial_days_until) : json(nullptr);
  return o;
}

void sort_views(std::vector<SubscriptionView>& views) {
  std::stable_sort(views.begin(), views.end(), [](const SubscriptionView& a, const SubscriptionView& b) {
    if (a.next_billing && b.next_billing) return *a.next_billing < *b.next_billing;
    // Two undated views compare as equal, which the stable sort turns into keeping their order.
    return a.next_billing.has_value() && !b.next_billing.has_value();
  });
}

void prune_notified(std::map<std::string, std::string>& sent, const std::set<std::string>& due) {
  // A key dropped here is announced again if it comes due later, even for the same date.
  std::erase_if(sent, [&](const auto& kv) { return !due.count(kv.first); });
}

}  // namespace subs
