/*
 * Turns literals into records and day numbers for tests; record text that does not parse throws.
 */
#pragma once
// Shared bits of the subscription tests.
#include <string>

#include "lib/json.hpp"
#include "subs/subscription.hpp"

namespace subs_test {

inline subs::Subscription sub(const std::string& object_text) {
  auto r = subs::read_subscription_text(object_text);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

// The date must parse, as the result is used unchecked.
inline int64_t day(const std::string& ymd) {
  auto p = subs::parse_ymd(ymd);
  return subs::day_number(p->y, p->m, p->d);
}

}  // namespace subs_test
