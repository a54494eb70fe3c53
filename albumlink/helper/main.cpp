// albumlink-helper: the photo bridge as a command-line program, for when the
// application cannot load libalbumlink.
//   albumlink-helper auth-status
//   albumlink-helper request-auth
//   albumlink-helper list DAYS EXPORT_DIR
//   albumlink-helper list-today
//   albumlink-helper watch
#include <cstdio>
#include <string>
#include <vector>

#include "commands.hpp"
#include "standin.hpp"

namespace {

constexpr int kUsage = 64;

int usage() {
  std::fputs(
      "usage: albumlink-helper auth-status | request-auth | list DAYS EXPORT_DIR | list-today | watch\n", stderr);
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  auto call = albumlink::read_helper_args(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (!call) return usage();
  auto src = albumlink::default_source();
  if (call->command == "auth-status") return albumlink::cmd_auth_status(*src);
  if (call->command == "request-auth") return albumlink::cmd_request_auth(*src);
  if (call->command == "list-today") return albumlink::cmd_list_today(*src);
  if (call->command == "watch") return albumlink::cmd_watch(*src);
  return albumlink::cmd_list(*src, call->days, call->dir);
}
