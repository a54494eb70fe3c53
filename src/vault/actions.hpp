#pragma once
// Decisions about classified screenshots and their outcomes.
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"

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

  // Object form (unknown keys ignored, optional texts may be null, a null
  // `is_sensitive` refused) or array form of six or seven values.
  static ActionIn read_record(rec::In& in);
  json to_json() const;  // all seven keys, absent texts as null
};

struct ActionResult {
  std::string uuid;
  bool ok = false;
  std::string detail;

  static ActionResult read_record(rec::In& in);
  json to_json() const;
};

struct ApplyOutput {
  std::vector<ActionResult> results;
  json summary;

  static ApplyOutput read_record(rec::In& in);
  json to_json() const;
};

// What the classification cache holds for the screenshots of a list of
// actions, read once for the whole list: the cost of filing one screenshot
// does not grow with the cache.
class Classified {
 public:
  explicit Classified(const std::vector<ActionIn>& actions);
  // The entry of a screenshot of the list, when the cache has one.
  const json* entry(const std::string& uuid) const;
  // Its `category` when that is text (vault::model_category_of's answer).
  std::optional<std::string> category(const std::string& uuid) const;

 private:
  json entries_;
};

// Files one screenshot under the action's category (accept, change, and the
// archive deletion); blocking file work on the caller's thread. The
// screenshot's entry is taken from `classified` (read for it alone without).
ActionResult handle_accept_or_change(const ActionIn& action);
ActionResult handle_accept_or_change(const ActionIn& action, const Classified& classified);

// Applies the actions in order on the caller's thread: one result per
// action, the seven counters, and processed.json rewritten at the end (also
// for an empty list). Never fails as a whole.
ApplyOutput apply_actions_native(const std::vector<ActionIn>& actions);

// The configured engine: the outside script when the setting `engine` is
// exactly "python", the native applier otherwise.
Result<ApplyOutput> apply_actions(const std::vector<ActionIn>& actions);

// The automatic filing's work, on the caller's thread; only logs.
void run_auto_accept(const std::vector<ActionIn>& actions);

// Files `actions` (accept actions built after a classification run) on a
// detached thread of its own with the configured engine; only logs.
void start_auto_accept(std::vector<ActionIn> actions);

// Returns once no filing started by start_auto_accept is running.
void wait_auto_accept_idle();

}  // namespace vault
