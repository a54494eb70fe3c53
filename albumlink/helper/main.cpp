// albumlink-helper: the photo bridge as a command-line program, for when the
// application cannot load libalbumlink.
//   albumlink-helper auth-status
//   albumlink-helper request-auth
//   albumlink-helper list DAYS EXPORT_DIR
//   albumlink-helper list-today
//   albumlink-helper watch
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.hpp"
#include "standin.hpp"

namespace {

constexpr int kUsage = 64;

int usage() {
  std::fputs(
      "usage: albumlink-helper auth-status | request-auth | list DAYS EXPORT_DIR | list-today | watch\n", stderr);
  return kUsage;
}

bool parse_days(const char* s, int64_t& out) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s, &end, 10);
  if (end == s || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  auto src = albumlink::default_source();
  if (cmd == "auth-status" && argc == 2) return albumlink::cmd_auth_status(*src);
  if (cmd == "request-auth" && argc == 2) return albumlink::cmd_request_auth(*src);
  if (cmd == "list-today" && argc == 2) return albumlink::cmd_list_today(*src);
  if (cmd == "watch" && argc == 2) return albumlink::cmd_watch(*src);
  if (cmd == "list" && argc == 4) {
    int64_t days = 0;
    if (!parse_days(argv[2], days)) return usage();
    return albumlink::cmd_list(*src, days, argv[3]);
  }
  return usage();
}
