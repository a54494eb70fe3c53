/*
 * Works out the next bill, the monthly cost and the days left for a subscription held as JSON.
 * to_view draws typed terms from the record, compute turns them and a given day into results, and
 * these are written back into the record as four extra keys. Dates pass from text to year, month
 * and day, then to a day count for comparing and subtracting. Dates outside the usable range are
 * treated as absent before any arithmetic, which the unchecked helpers depend on.
 */
#include "subsview/billing.hpp"

#include <algorithm>
#include <cstdio>

#include "clock/clock.hpp"
#include "lib/utext.hpp"

namespace subsview {
namespace {

// Beyond this a day count could leave the 64-bit range; such dates count as unreadable.
constexpr int64_t kMaxAbs = 1'000'000'000'000LL;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Truncation is corrected downward when the signs differ, so -1 / 400 gives -1 and years before
  // 0 land in the right era.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t month_length(int64_t y, int64_t m) {
  static const int64_t len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps the table index in range for a month that no caller has checked.
  if (m < 1 || m > 12) return 31;
  return m == 2 && leap(y) ? 29 : len[m - 1];
}

// Closed-form civil date <-> day number (eras of 400 years, years from March).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the end of the previous year, which puts the leap day last,
  // where it shifts no other month.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = (m + 9) % 12;
  // Months from March repeat in groups of five totalling 153 days, and this formula gives the days
  // before each: April has mp 1, so (153 + 2) / 5 = 31. The day is simply added, so one past the
  // month's end carries into the next.
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 moves the origin from 0000-03-01 to
  // 1970-01-01, for which the sum is 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

Ymd civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. Day 1460 of an era is the 29 February that
  // ends year 3: 1459 / 365 gives 3, where 1460 / 365 would give 4.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Undoes the March start; January and February also get back the year that days_from_civil took
  // off.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2), m, d};
}

std::optional<int64_t> parse_piece(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // The limit is that of the signed type, so the cast on return cannot change the value.
    if (v > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return static_cast<int64_t>(v);
}

// A date every step of the computation can hold.
bool usable(const Ymd& d) {
  // Day 31 of February passes: next_month_based clamps it, while the plain day count carries it
  // into March.
  return d.m >= 1 && d.m <= 12 && d.d >= 1 && d.d <= kMaxAbs && d.y >= -kMaxAbs && d.y <= kMaxAbs;
}

std::optional<int64_t> interval_next(const std::optional<Ymd>& first, int64_t n, int64_t today) {
  // Without a first date there is nothing to count from, so the bill is taken to fall today.
  if (!first) return today;
  const int64_t f = days_from_civil(first->y, first->m, first->d);
  if (f >= today) return f;
  // Needs n above zero, which compute checks. With f 0, today 14 and n 7, k is 20 / 7 = 2, so a
  // bill falling exactly today is kept and not pushed a week on.
  const int64_t k = (today - f + n - 1) / n;  // smallest k with f + k*n >= today
  return f + k * n;
}

}  // namespace

Today today_of_day(int64_t day) {
  // Year and month are derived from the day, so the three members always agree here.
  const Ymd c = civil_from_days(day);
  return {day, c.y, c.m};
}

Today today() {
  // A clock set before 1970 is read as the epoch itself.
  int64_t epoch = std::max<int64_t>(0, vesk::clock::now_epoch());
  return today_of_day(floor_div(epoch + vesk::clock::local_offset(epoch), 86400));
}

std::optional<Ymd> parse_ymd(std::string_view text) {
  // The pieces are views into this string, so it has to outlive them.
  const std::string t = utext::trim(text);
  std::vector<std::string_view> pieces;
  std::string_view rest(t);
  while (true) {
    const size_t at = rest.find('-');
    pieces.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  // A trailing dash still yields a third piece, but an empty one, which parse_piece refuses.
  if (pieces.size() != 3) return std::nullopt;
  auto y = parse_piece(pieces[0]), m = parse_piece(pieces[1]), d = parse_piece(pieces[2]);
  if (!y || !m || !d) return std::nullopt;
  return Ymd{*y, *m, *d};
}

std::optional<int64_t> day_number(const Ymd& d) {
  if (!usable(d)) return std::nullopt;
  return days_from_civil(d.y, d.m, d.d);
}

// Expects a month in 1..12 and a positive step and checks neither. compute meets this by dropping
// unusable first dates and by taking the fallback month from Today.
Ymd next_month_based(int64_t year, int64_t month, int64_t day, int64_t step, int64_t today) {
  int64_t y = year, m = month;
  for (int steps = 0;;) {
    // Starts from the wanted day every time: a yearly bill from 2024-02-29 falls on 28 February in
    // 2025 and returns to the 29th in 2028.
    const Ymd cand{y, m, std::min(day, month_length(y, m))};
    if (days_from_civil(cand.y, cand.m, cand.d) >= today) return cand;
    m += step;
    while (m > 12) {
      m -= 12;
      ++y;
    }
    // After 600 steps the date reached is returned even if it is before `today`, so a distant
    // anchor cannot keep the loop running.
    if (++steps == 600) return {y, m, std::min(day, month_length(y, m))};
  }
}

std::string ymd_text(const Ymd& d) {
  // Three signed 64-bit numbers of up to 20 characters, two dashes and the terminator need 63
  // bytes.
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(d.y), static_cast<long long>(d.m),
                static_cast<long long>(d.d));
  return buf;
}

Computed compute(const Terms& t, const Today& today) {
  Computed out;
  std::optional<Ymd> first;
  if (t.first_billed) {
    first = parse_ymd(*t.first_billed);
    // An unusable first date is dropped, so the billing day or today takes over as the anchor,
    // just as when no date is stored.
    if (first && !usable(*first)) first.reset();
  }
  // A day of 0 means nothing on a calendar; the first of the month is the nearest reading.
  std::optional<int64_t> bday;
  if (t.billing_day) bday = std::max<int64_t>(1, *t.billing_day);

  std::optional<Ymd> next;
  auto month_based = [&](int64_t step, bool day_wins) -> std::optional<Ymd> {
    // The billing day replaces the first date's day only when `day_wins` is set, which is the
    // monthly case; the first date still supplies year and month.
    if (first) return next_month_based(first->y, first->m, day_wins && bday ? *bday : first->d, step, today.day);
    if (bday) return next_month_based(today.y, today.m, *bday, step, today.day);
    return std::nullopt;
  };
  if (t.cycle == "yearly") {
    next = month_based(12, false);
  } else if (t.cycle == "quarterly") {
    next = month_based(3, false);
  } else if (t.cycle == "weekly" || t.cycle == "custom") {
    const int64_t n = t.cycle == "weekly" ? 7 : (t.cycle_days ? static_cast<int64_t>(*t.cycle_days) : 30);
    // A custom cycle of zero days has no next bill and must not reach the division in
    // interval_next.
    if (n > 0) {
      if (auto day = interval_next(first, n, today.day)) next = civil_from_days(*day);
    }
  } else {
    // An unrecognised cycle name is handled as monthly, here and in the amount below.
    next = month_based(1, true);
  }
  if (next) {
    out.next_billing = ymd_text(*next);
    out.days_until = days_from_civil(next->y, next->m, next->d) - today.day;
  }
  if (t.trial_end) {
    if (auto te = parse_ymd(*t.trial_end)) {
      // A trial end that parses but is no usable date, such as month 13, leaves the count empty.
      if (auto n = day_number(*te)) out.trial_days_until = *n - today.day;
    }
  }

  const double p = t.price;
  if (t.cycle == "yearly") {
    out.monthly_amount = p / 12;
  } else if (t.cycle == "quarterly") {
    out.monthly_amount = p / 3;
  } else if (t.cycle == "weekly") {
    // 52 weeks spread over 12 months: a weekly price of 3 comes to 13 a month.
    out.monthly_amount = (p * 52) / 12;
  } else if (t.cycle == "custom") {
    // Zero days counts as 1 here only to avoid dividing by zero, so such a record has an amount
    // but no next billing.
    const double n = !t.cycle_days ? 30.0 : (*t.cycle_days == 0 ? 1.0 : static_cast<double>(*t.cycle_days));
    out.monthly_amount = (30 * p) / n;
  } else {
    out.monthly_amount = p;
  }
  return out;
}

Terms terms_of(const json& r) {
  Terms t;
  if (!r.is_object()) return t;
  auto text = [&](const char* k) -> std::optional<std::string> {
    auto it = r.find(k);
    if (it == r.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto u32 = [&](const char* k) -> std::optional<uint32_t> {
    auto it = r.find(k);
    if (it == r.end() || !it->is_number_integer()) return std::nullopt;
    // Negative numbers are refused before the unsigned read below, where -1 would wrap to a huge
    // value.
    if (!it->is_number_unsigned() && it->get<int64_t>() < 0) return std::nullopt;
    const uint64_t v = it->get<uint64_t>();
    // Refused rather than cut down, since 4294967303 would otherwise turn into 7.
    if (v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
  };
  if (auto c = text("cycle")) t.cycle = *c;
  t.cycle_days = u32("cycle_days");
  t.first_billed = text("first_billed");
  t.billing_day = u32("billing_day");
  if (auto it = r.find("price"); it != r.end() && it->is_number()) t.price = it->get<double>();
  t.trial_end = text("trial_end");
  return t;
}

json to_view(json record, const Today& today) {
  const Computed c = compute(terms_of(record), today);
  // String keys can only be set on an object, so any other value is replaced by an empty one and
  // gets the results of default terms.
  if (!record.is_object()) record = json::object();
  // Assigning by key overwrites earlier results, so a record that is already a view can be passed
  // in again and is brought up to date.
  record["next_billing"] = c.next_billing ? json(*c.next_billing) : json(nullptr);
  record["monthly_amount"] = c.monthly_amount;
  record["days_until"] = c.days_until ? json(*c.days_until) : json(nullptr);
  record["trial_days_until"] = c.trial_days_until ? json(*c.trial_days_until) : json(nullptr);
  return record;
}

// Reads the clock on each call; to give a whole list the same day, take one Today and use the
// other overload.
json to_view(json record) { return to_view(std::move(record), today()); }

bool view_before(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a && b) return *a < *b;
  // False when both are empty, as a sort's comparison requires for equal items.
  return a.has_value() && !b.has_value();
}

void sort_views(std::vector<json>& views) {
  auto next_of = [](const json& v) -> std::optional<std::string> {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find("next_billing");
    // A null or ill-typed next_billing counts as undated, so the record sorts to the end.
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  std::stable_sort(views.begin(), views.end(),
                   [&](const json& a, const json& b) { return view_before(next_of(a), next_of(b)); });
}

std::map<std::string, std::string> prune_notified(std::map<std::string, std::string> sent,
                                                  const std::set<std::string>& due_keys) {
  for (auto it = sent.begin(); it != sent.end();) {
    if (due_keys.count(it->first)) {
      ++it;
    } else {
      // Erasing invalidates the iterator, so the loop goes on from the one returned and steps
      // forward itself only when an entry is kept.
      it = sent.erase(it);
    }
  }
  return sent;
}

}  // namespace subsview
