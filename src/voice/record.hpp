#pragma once
// The subscription record as the extraction script prints it, read with the
// strict record reader and answered with all 18 keys in order.
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"

namespace voice {

struct Subscription {
  std::string uuid;
  std::string name;
  std::optional<std::string> account;
  std::optional<std::string> plan;
  double price = 0;
  std::string currency = "CNY";
  std::string cycle = "monthly";
  std::optional<uint32_t> cycle_days;
  std::optional<std::string> first_billed;
  std::optional<uint32_t> billing_day;
  std::optional<std::string> category;
  std::string status = "active";
  std::optional<std::string> payment_method;
  std::optional<std::string> note;
  std::optional<std::string> added_at;
  std::optional<std::string> source;
  std::optional<std::string> trial_end;
  std::optional<double> renew_price;

  static Subscription read_record(rec::In& in);
  json to_json() const;
};

}  // namespace voice
