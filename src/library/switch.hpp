#pragma once
// Moving the system to another vault folder: "new" starts from zero there
// (the old vault's indexes archived under the data directory's `libraries`
// folder, then emptied); "relink" attaches to a folder that already holds
// our output and back-fills processed records for its attachments.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace cmd {
class Table;
}

namespace library {

struct SwitchResult {
  std::string mode;
  std::string new_vault;
  std::optional<std::string> archived_to;  // mode "new" only
  uint64_t relinked = 0;                   // mode "relink" only
  std::string message;

  json to_json() const;
};

// "{last component}-{first 6 hex digits of SHA-256 of the path's bytes}";
// "vault" stands in for a path without a last component.
std::string library_id(const std::string& old_vault);

// The data directory's `libraries` folder (only computed).
std::string libraries_dir();

// Switches `vault_dir` to `new_path` in `mode` ("new" or "relink").
Result<SwitchResult> switch_vault(const std::string& new_path, const std::string& mode);

// Finishes a "new" switch that was cut short after its indexes were
// archived (saves the setting, empties the indexes); nothing when none is
// pending. Run at start-up and before every switch.
void finish_interrupted_switch();

// switch_vault and probe_vault.
void register_vault_commands(cmd::Table& t);

}  // namespace library
