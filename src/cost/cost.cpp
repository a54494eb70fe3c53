/*
 * Prices a batch of images by looking for known fragments in the model name. estimate() picks the
 * name from the settings; estimate_for() does the lookup and the rounding.
 */
#include "cost/cost.hpp"

#include <cmath>

#include "config/config.hpp"
#include "providers/text.hpp"

namespace cost {

namespace {

// The fragment must be lower case, as it is searched for in a lower-cased name; yuan is the price
// of one image.
struct Price {
  std::string_view fragment;
  std::string_view label;
  double yuan;
};

// Tried in order; the first fragment found in the lower-cased name wins.
constexpr Price kPrices[] = {
    {"haiku", "Claude Haiku", 0.032},   {"qwen-vl", "千问 VL-Max", 0.013}, {"deepseek", "DeepSeek flash", 0.0035},
    {"doubao", "豆包 Seed", 0.002},     {"gemini", "Gemini Flash", 0.01}, {"luna", "GPT-5 Luna", 0.015},
    {"gpt-5", "GPT-5 Luna", 0.015},     {"glm", "智谱 GLM-V", 0.005},
};

}  // namespace

json CostEstimate::to_json() const {
  json j = json::object();
  j["count"] = count;
  j["model_label"] = model_label;
  j["per_image_cny"] = per_image_cny;
  j["total_cny"] = total_cny;
  j["measured"] = measured;
  return j;
}

// Rounds the total to two decimals: 7 images at 0.0035 make 0.0245, which becomes 0.02.
CostEstimate estimate_for(std::string_view model, uint64_t count) {
  CostEstimate e;
  e.count = count;
  const std::string lower = providers::text::ascii_lower(model);
  for (const auto& p : kPrices) {
    if (lower.find(p.fragment) == std::string::npos) continue;
    e.model_label = p.label;
    e.per_image_cny = p.yuan;
    // std::round rounds halves away from zero.
    e.total_cny = std::round(static_cast<double>(count) * p.yuan * 100.0) / 100.0;
    e.measured = true;
    return e;
  }
  // For an unlisted model the prices stay 0 and measured stays false, so that zero means unknown,
  // not free.
  e.model_label = model.empty() ? std::string("自定义引擎") : std::string(model);
  return e;
}

CostEstimate estimate(uint64_t count) {
  const auto p = config::cfg().classify_provider;
  // With an empty kind the model field is ignored. The named copy p keeps the viewed text alive
  // during the call.
  return estimate_for(p.kind.empty() ? std::string_view("claude-haiku") : std::string_view(p.model), count);
}

}  // namespace cost
