#pragma once
// The outside applier apply_actions.py, shared by the command and the
// automatic filing.
#include <string>
#include <vector>

#include "lib/proc.hpp"
#include "vault/actions.hpp"

namespace vault {

// Starts the configured interpreter on "{scripts_dir}/apply_actions.py",
// hands it {"actions": [...]} (compact) on standard input, and waits for it,
// collecting both output streams whole.
proc::Output run_apply_script(const std::vector<ActionIn>& actions);

// "exit status: 2", or "signal: 9 (SIGKILL)".
std::string exit_text(const proc::Output& out);

}  // namespace vault
