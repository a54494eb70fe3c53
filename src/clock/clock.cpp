/*
 * Converts between epoch seconds, calendar dates and ISO text by integer arithmetic on days since
 * 1970-01-01, taking the current time and the local offset from the system. Local text is made by
 * adding the offset first and then formatting the sum as if it were UTC. The functions for the
 * current time and date all honour VESKOS_NOW, which pins them to a fixed moment.
 */
#include "clock/clock.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vesk::clock {

// Counts in years that begin on 1 March, so a leap day comes last, and in eras of 400 years or
// 146097 days. Day 0 becomes 719468: era 4, yoe 369, doy 306, mp 10, which gives 1 January, and
// the final step lifts 1969 to 1970.
Civil civil_from_days(int64_t z) {
  z += 719468;
  // Division truncates towards zero, so negative values are shifted first to round down: -1 gives
  // era -1, not 0.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Civil{y + (m <= 2), m, d};
}

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February belong to the year that began the March before: 2024-02-29 counts as day
  // 365 of 2023, its last.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

static int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Rounds down for times before 1970: second -1 falls on day -1, leaving 86399 seconds into that
  // day.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string date_text(const Civil& c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.y), c.m, c.d);
  return buf;
}

bool parse_iso(const std::string& s, int64_t& out) {
  // A date without a time is read as noon.
  int y, mo, d, h = 12, mi = 0, se = 0;
  int n = 0;
  // %n stores how many characters were read and is not counted in the result, so 3 means a full
  // match.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3) return false;
  size_t pos = static_cast<size_t>(n);
  if (pos < s.size() && (s[pos] == 'T' || s[pos] == ' ')) {
    int m2 = 0;
    if (std::sscanf(s.c_str() + pos + 1, "%2d:%2d:%2d%n", &h, &mi, &se, &m2) != 3) return false;
    pos += 1 + static_cast<size_t>(m2);
    if (pos < s.size() && s[pos] == '.') {
      // Fraction digits are skipped, not rounded.
      ++pos;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    }
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return false;
  int64_t local = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
                  mi * 60 + se;
  if (pos == s.size()) {
    // No zone: a local wall-clock time.
    out = local - local_offset(local);
    // The first offset was looked up as if the wall time were UTC, which can be wrong near a clock
    // change. If a zone goes from +1 to +2 at 01:00 UTC, 01:30 local first gets +2 and lands on
    // 23:30 UTC; looking up that moment gives +1 and the right 00:30 UTC.
    out = local - local_offset(out);
    return true;
  }
  if (s[pos] == 'Z' && pos + 1 == s.size()) {
    out = local;
    return true;
  }
  if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    std::string rest = s.substr(pos + 1);
    // Accepts +05:30, +0530 and +05.
    if (rest.size() == 5 && rest[2] == ':') {
      oh = std::atoi(rest.substr(0, 2).c_str());
      om = std::atoi(rest.substr(3, 2).c_str());
    } else if (rest.size() == 4) {
      oh = std::atoi(rest.substr(0, 2).c_str());
      om = std::atoi(rest.substr(2, 2).c_str());
    } else if (rest.size() == 2) {
      oh = std::atoi(rest.c_str());
    } else {
      return false;
    }
    int64_t off = (oh * 3600 + om * 60) * (s[pos] == '+' ? 1 : -1);
    // A zone ahead of UTC is subtracted: 12:00+02:00 is 10:00 UTC.
    out = local - off;
    return true;
  }
  return false;
}

int64_t now_epoch() {
  if (const char* fixed = std::getenv("VESKOS_NOW")) {
    int64_t e;
    // An empty or unreadable value is ignored and the real clock is used.
    if (*fixed && parse_iso(fixed, e)) return e;
  }
  std::time_t t = std::time(nullptr);
  // time() answers -1 on failure, which becomes 0 here.
  return t < 0 ? 0 : static_cast<int64_t>(t);
}

int64_t now_epoch_ns() {
  if (const char* fixed = std::getenv("VESKOS_NOW")) {
    int64_t e;
    if (*fixed && parse_iso(fixed, e)) return e * 1000000000;
  }
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t local_offset(int64_t epoch) {
  std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

static std::string time_text(int64_t secs_of_day) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(secs_of_day / 3600),
                static_cast<long long>((secs_of_day % 3600) / 60), static_cast<long long>(secs_of_day % 60));
  return buf;
}

std::string now_utc_iso() {
  int64_t s = now_epoch();
  int64_t days = floor_div(s, 86400);
  return date_text(civil_from_days(days)) + "T" + time_text(s - days * 86400) + "Z";
}

std::string today_local() {
  int64_t s = now_epoch();
  // The offset is added before the division into days, so 23:30 UTC at +2 already gives the next
  // date.
  return date_text(civil_from_days(floor_div(s + local_offset(s), 86400)));
}

std::string today_utc() { return date_text(civil_from_days(floor_div(now_epoch(), 86400))); }

std::string days_ago_local(int64_t n) {
  int64_t s = now_epoch();
  // Subtracts whole calendar days, so a 23- or 25-hour day in between does not shift the date.
  return date_text(civil_from_days(floor_div(s + local_offset(s), 86400) - n));
}

std::string iso_of_epoch_local(int64_t epoch) {
  int64_t off = local_offset(epoch);
  int64_t s = epoch + off;
  int64_t days = floor_div(s, 86400);
  // The sign is written separately and the digits come from the absolute value: -12600 gives
  // "-0330".
  int64_t a = off < 0 ? -off : off;
  char tz[64];
  std::snprintf(tz, sizeof tz, "%c%02lld%02lld", off < 0 ? '-' : '+', static_cast<long long>(a / 3600),
                static_cast<long long>((a % 3600) / 60));
  return date_text(civil_from_days(days)) + "T" + time_text(s - days * 86400) + tz;
}

}  // namespace vesk::clock
