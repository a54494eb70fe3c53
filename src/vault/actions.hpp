#pragma once
// Decisions about classified screenshots and their outcomes.
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace vault {

// One action on one screenshot: "accept", "change" or "delete".
struct ActionIn {
  std::string uuid;
  std::string path;
  std::string type;
  std::optional<std::string> category;
  std::optional<std::string> caption;
  std::optional<std::string> delete_strategy;  // "soft" (default), "archive", "hard"
  bool is_sensitive = false;
};

struct ActionResult {
  std::string uuid;
  bool ok = false;
  std::string detail;
};

struct ApplyOutput {
  std::vector<ActionResult> results;
  json summary;
};

// Files one screenshot under the action's category (accept, change, and the
// archive deletion); blocking file work on the caller's thread.
ActionResult handle_accept_or_change(const ActionIn& action);

// Files `actions` (accept actions built after a classification run) on a
// detached thread of its own with the configured engine; only logs.
void start_auto_accept(std::vector<ActionIn> actions);

}  // namespace vault
