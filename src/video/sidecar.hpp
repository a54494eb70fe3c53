#pragma once
// The older way of processing the video inbox: an outside Python script in
// the user's source checkout, run on the links file and the vault.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/result.hpp"

namespace video_inbox {

// Runs the sidecar script (with "--limit N" when a limit other than 0 is
// given) and answers the last five lines it printed.
Result<std::string> process_with_sidecar(std::optional<uint32_t> limit);

}  // namespace video_inbox
