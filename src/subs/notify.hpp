#pragma once
// Due-date reminders: one desktop notification per active subscription whose
// bill or trial end falls within the next seven days, each date announced
// once (subs_notified.json remembers what was announced).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "subs/subscription.hpp"

namespace subs {

std::string currency_symbol(const std::string& currency);
// "今天" or "N 天后".
std::string day_text(int64_t days);
// Shortest decimal form without exponent ("15", "9.99").
std::string price_text(double v);
// Nearest whole number, halves to even ("30", "2").
std::string whole_text(double v);
std::string bill_notice(const SubscriptionView& v);
std::string trial_notice(const SubscriptionView& v);
// "{name} · {notice}", or the notice alone for an empty name.
std::string notice_body(const std::string& name, const std::string& notice);

// One pass over the stored records: shows the notices through `show` (title,
// body), updates subs_notified.json, answers the due views in stored order.
using ShowNotice = std::function<void(const std::string& title, const std::string& body)>;
std::vector<SubscriptionView> notify_due(const ShowNotice& show);

// Shows one notice through the application handle; logs when there is none
// or the desktop refuses it.
void show_notice(const std::string& title, const std::string& body);

}  // namespace subs
