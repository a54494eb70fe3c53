#pragma once
// What a classification batch will cost with the configured model, priced
// offline from a fixed table of model-name fragments.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace cost {

struct CostEstimate {
  uint64_t count = 0;
  std::string model_label;
  double per_image_cny = 0;
  double total_cny = 0;
  bool measured = false;

  json to_json() const;
};

// Prices `count` images for a model name (as configured).
CostEstimate estimate_for(std::string_view model, uint64_t count);

// Prices `count` images for the configured classification model.
CostEstimate estimate(uint64_t count);

}  // namespace cost
