#include "commands.hpp"

#include <cstdio>
#include <set>

#include "listing.hpp"

namespace albumlink {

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
