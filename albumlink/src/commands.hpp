#pragma once
// The helper's commands. Each prints one JSON line on standard output and
// answers the exit status: 2 when the library is not authorised, else 0.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "photo_source.hpp"

namespace albumlink {

// The helper's command line after the program's name: the command, and for
// "list" its days (a whole number that fits 32 bits) and export folder.
// Absent for anything else, a usage error.
struct HelperCall {
  std::string command;
  int64_t days = 0;
  std::string dir;
};
std::optional<HelperCall> read_helper_args(const std::vector<std::string>& args);

int cmd_auth_status(PhotoSource& src);
int cmd_request_auth(PhotoSource& src);
int cmd_list(PhotoSource& src, int64_t days, const std::string& dir);
// {"count": n, "items": [asset records]} of today's screenshots; exports nothing.
int cmd_list_today(PhotoSource& src);
// Prints {"event":"watching",...}, then one {"event":"screenshot-added",...}
// line per new screenshot; returns only when not authorised.
int cmd_watch(PhotoSource& src);

}  // namespace albumlink
