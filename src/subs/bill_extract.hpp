#pragma once
// Reading a subscription from a bill screenshot with a small vision model on
// the official Messages address. Lives beside the subscription record; it
// belongs with the other Messages routes of the anthropic namespace.
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace anthropic {

// The image path -> an object of subscription fields (name, account, plan,
// price, currency, cycle, cycle_days, first_billed, billing_day, category,
// status, payment_method, note, source), or the first failure's text.
Result<json> extract_subscription(const std::string& image_path);

// The request: Haiku, 400 tokens, the bill prompt, the image and one line.
json bill_request_body(const json& image_block);
// The model's JSON mapped into the 14 fields, defaults where unreadable.
json bill_fields(const json& model_value);
// Price from a number, a numeric text, or digits salvaged from a text.
double bill_price(const std::optional<json>& v);

}  // namespace anthropic
