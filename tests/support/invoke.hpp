#pragma once
// Runs one command through the real dispatcher and waits for its answer.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "lib/json.hpp"

namespace testing_support {

struct Answer {
  bool ok = false;
  json value;  // the answer, or the error text as a JSON string
  std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

Answer invoke(const std::string& name, const json& args = json::object());

// Runs one command through build/vesk-invoke in a fresh process, with HOME
// set to `home` and the given environment changes (a value of nullopt
// unsets the variable). The exit code, standard output and standard error.
struct ToolRun {
  int rc = -1;
  std::string out, err;
  // The answer as JSON (the tool prints it on one line); null on failure.
  json value() const;
};
ToolRun invoke_tool(const std::string& home, const std::string& name, const std::string& args_json = "",
                    const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {});

}  // namespace testing_support
