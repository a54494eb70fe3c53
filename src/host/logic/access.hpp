#pragma once
// Access control in front of the command bridge: which pages count as the
// app's own, which built-in ("plugin:") commands each window may call, and
// which addresses the URL opener may open.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace acl {

// The app's own scheme and host; only pages under it are "local".
inline constexpr std::string_view kAppOrigin = "app://localhost";

// True for an address under the app's own scheme and host (nothing else:
// not a file, not a web site, not app://localhost.example).
bool is_local_page(std::string_view url);

struct Scope {
  std::vector<std::string> allow, deny;
};

struct Entry {
  std::vector<std::string> windows;  // window labels (no pattern characters)
  bool local_only = true;
  std::optional<int> scope;          // key into Authority::command_scopes
};

struct Authority {
  std::map<std::string, std::vector<Entry>> allow_list;  // full name → entries
  std::vector<std::string> deny_list;
  std::map<int, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // by namespace ("opener")
  std::string channel_fetch;                   // the bridge's own fetch, always allowed

  // Reads manifest/capability.json.
  static Result<Authority> parse(std::string_view capability_json);
  size_t entry_count() const;
};

enum class Route { Own, Plugin, Refused };

struct Decision {
  Route route = Route::Refused;
  std::vector<Entry> entries;  // matching allow-list entries (plugin calls)
  std::string error;           // set when refused
};

// The check before every command: own commands from local pages go to the
// dispatcher; "plugin:" names need an allow-list entry for the window (the
// channel-data fetch always passes); everything from other pages is refused.
Decision check(const Authority& a, const std::string& name, const std::string& window, bool local_page);

std::string acl_error(const std::string& name);
std::string foreign_page_error(const std::string& name, std::string_view page_url);

// Glob over a whole address: "*" and "**" match any run (including "/"),
// "?" one character, "[...]" a class; case-sensitive.
bool glob_match(const std::string& pattern, const std::string& text);

// The opener's URL check: the command scopes of the matching entries and the
// opener's global scope; refused when `with` names an application.
Status check_open_url(const Authority& a, const Decision& d, const std::string& url,
                      const std::optional<std::string>& with);

// Link clicks the URL opener takes over from the web view: a primary click
// on a link that opens a new window (or with Control or Shift held), without
// Command or Option, to an http, https, mailto or tel address.
struct LinkClick {
  bool new_window = false;
  unsigned button = 1;
  bool command = false, option = false, control_or_shift = false;
  std::string url;
};
bool opener_takes_click(const LinkClick& c);

// Where a navigation goes in a window that shows only the app's own pages
// (its page or a frame in it): the app's pages, and the blank documents a
// frame starts with, load; no other address ever shows there. One the
// system's browser opens (http, https, mailto, tel) goes there when the user
// asked for it; any other is dropped.
enum class Navigation { Follow, Browser, Refuse };
Navigation app_window_navigation(const std::string& url, bool user_gesture);

}  // namespace acl
