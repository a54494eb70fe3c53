#pragma once
// Calendar events through `osascript` scripts for the Calendar app: a
// one-hour event tomorrow evening, and a recurring morning event with a
// reminder a day ahead for a subscription's bill.
#include <string>

#include "lib/result.hpp"

namespace subs {

// Backslashes doubled, then double quotes escaped; nothing else changes.
std::string applescript_escape(const std::string& s);
std::string tomorrow_event_script(const std::string& title);
std::string bill_event_script(const std::string& title, int64_t y, int64_t m, int64_t d, const std::string& rrule);

// Run the scripts; null-like success or "spawn osascript: {}" / "osascript: {}".
Status add_to_calendar(const std::string& title);
// "start_date 格式应为 YYYY-MM-DD" when the date does not read.
Status add_subscription_to_calendar(const std::string& title, const std::string& start_date, const std::string& rrule);

}  // namespace subs
