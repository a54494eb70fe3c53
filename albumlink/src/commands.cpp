#include "commands.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "listing.hpp"

namespace albumlink {

std::optional<HelperCall> read_helper_args(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string& cmd = args[0];
  if (args.size() == 1 && (cmd == "auth-status" || cmd == "request-auth" || cmd == "list-today" || cmd == "watch"))
    return HelperCall{cmd, 0, ""};
  if (cmd != "list" || args.size() != 3) return std::nullopt;
  // A whole decimal number and nothing else (the text must not end early at a NUL either).
  const std::string& d = args[1];
  if (d.find('\0') != std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(d.c_str(), &end, 10);
  if (end == d.c_str() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return HelperCall{cmd, v, args[2]};
}

static void print_text(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
static void print_json(const json& v) { print_text(json_encode(v)); }

static json library_unreadable(const std::string& why) {
  return json{{"error", "library-unreadable"}, {"detail", why}};
}

int cmd_auth_status(PhotoSource& src) {
  print_json(auth_answer(src.authorization_status()));
  return 0;
}

int cmd_request_auth(PhotoSource& src) {
  print_json(auth_answer(src.request_authorization()));
  return 0;
}

int cmd_list(PhotoSource& src, int64_t days, const std::string& dir) {
  const std::string text = list_json(src, days, dir.c_str(), 0, true, options_from_env());
  print_text(text);
  return text.find("\"error\":\"not-authorized\"") != std::string::npos ? 2 : 0;
}

// The library's assets when access allows; otherwise the answer is printed
// and the exit status returned.
static tl::expected<std::vector<Asset>, int> authorised_assets(PhotoSource& src) {
  const int status = src.authorization_status();
  if (!may_list(status)) {
    print_json(not_authorized(status));
    return tl::unexpected(2);
  }
  auto all = src.assets();
  if (!all) {
    print_json(library_unreadable(all.error()));
    return tl::unexpected(1);
  }
  return std::move(*all);
}

int cmd_list_today(PhotoSource& src) {
  auto all = authorised_assets(src);
  if (!all) return all.error();
  json items = json::array();
  for (const Asset& a : screenshots(std::move(*all), window_start(1))) items.push_back(asset_to_dict(a));
  print_json(json{{"count", items.size()}, {"items", items}});
  return 0;
}

int cmd_watch(PhotoSource& src) {
  auto all = authorised_assets(src);
  if (!all) return all.error();
  // Every screenshot is reported once: the ones present at the start count
  // as seen, and each one reported joins them.
  std::set<std::string> seen;
  for (const Asset& a : screenshots(std::move(*all), std::nullopt)) seen.insert(a.local_identifier);
  print_json(json{{"event", "watching"}, {"baseline_count", seen.size()}});
  for (;;) {
    src.wait_for_change();
    auto now = src.assets();
    if (!now) continue;  // caught mid-edit; the next change reads it again
    for (const Asset& a : screenshots(std::move(*now), std::nullopt)) {
      if (!seen.insert(a.local_identifier).second) continue;
      print_json(json{{"event", "screenshot-added"}, {"asset", asset_to_dict(a)}});
    }
  }
}

}  // namespace albumlink
