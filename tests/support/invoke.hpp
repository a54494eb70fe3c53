#pragma once
// Runs one command through the real dispatcher and waits for its answer.
#include <string>

#include "commands/dispatcher.hpp"
#include "lib/json.hpp"

namespace testing_support {

struct Answer {
  bool ok = false;
  json value;  // the answer, or the error text as a JSON string
  std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

Answer invoke(const std::string& name, const json& args = json::object());

}  // namespace testing_support
