#pragma once
// albumlink-helper, the second road to the photo library: found beside the
// bridge library, started per request with a time-out, killed when it
// overruns.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace photos {

struct HelperOutput {
  std::string out;
  std::string err;
  int wait_status = 0;  // as waitpid reports it

  bool success() const;
  // "exit status: 1", or "signal: 9 (SIGKILL)" for a death by signal.
  std::string status_text() const;
};

// Time-outs of the helper's three commands, in whole seconds.
struct HelperTimeouts {
  uint32_t auth_status = 20;
  uint32_t request_auth = 180;
  uint32_t list = 480;
};
HelperTimeouts helper_timeouts();
// Tests shorten them.
void set_helper_timeouts(const HelperTimeouts& t);

std::optional<std::string> helper_path();

// Runs the helper with `args`; standard input is the null device, both
// output pipes are read to the end while it runs. Past `timeout_secs` the
// helper's process group is killed and the time-out text is the error.
Result<HelperOutput> run_helper(const std::string& path, const std::vector<std::string>& args, uint32_t timeout_secs);

}  // namespace photos
