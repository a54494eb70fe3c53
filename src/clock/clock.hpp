#pragma once
// Date and time texts, in whole seconds. "Now" honours VESKOS_NOW (an
// ISO-8601 instant such as 2024-01-15T17:30:05Z or ...+08:00) so tests and
// demos can fix the clock.
#include <cstdint>
#include <string>

// Lives in vesk:: because the C library already owns a global `clock`.

namespace vesk::clock {

int64_t now_epoch();
// Nanoseconds since the epoch: the fixed instant when VESKOS_NOW is set,
// else the real time with its fraction (for ages that must not be rounded).
int64_t now_epoch_ns();
std::string now_utc_iso();
std::string today_local();
std::string today_utc();
std::string days_ago_local(int64_t n);
std::string iso_of_epoch_local(int64_t epoch);

// Building blocks shared with other modules.
struct Civil {
  int64_t y;
  unsigned m, d;
};
Civil civil_from_days(int64_t days);
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
std::string date_text(const Civil& c);
// UTC offset in seconds that localtime_r reports for `epoch` (0 on failure).
int64_t local_offset(int64_t epoch);
// Parses an ISO-8601 instant (date, "T", time, "Z" or an offset); absent when malformed.
bool parse_iso(const std::string& s, int64_t& epoch_out);

}  // namespace vesk::clock
