/*
 * Decides what a page may do by comparing strings against tables read from the capability JSON.
 * Authority::parse builds those tables once, and check looks a command name up in them to give a
 * Decision with a route and the entries that matched. check_open_url takes that same Decision, so
 * check has to run first for the command's own URL patterns to count. The link-click and
 * navigation functions at the end use no Authority and judge by address and input flags alone.
 */
#include "host/logic/access.hpp"

#include <fnmatch.h>

#include <algorithm>

#include "lib/json.hpp"

namespace acl {

bool is_local_page(std::string_view url) {
  if (url.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  if (url.size() == kAppOrigin.size()) return true;
  char next = url[kAppOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

Result<Authority> Authority::parse(std::string_view text) {
  auto v = jsonx::parse(text);
  if (!v || !v->is_object()) return Err("capability: not a JSON object");
  // Missing keys, wrong JSON types and non-numeric scope ids all throw inside this block, and the
  // catch turns them into an Err, so no half-filled Authority gets out.
  try {
    const json& j = *v;
    Authority a;
    std::vector<std::string> windows = j.at("windows").get<std::vector<std::string>>();
    // check compares labels for equality, so a pattern here would match no window; it is rejected
    // at load instead.
    for (const auto& w : windows)
      if (w.empty() || w.find_first_of("*?[]") != std::string::npos)
        return Err("capability: bad window label `" + w + "`");
    bool local_only = j.at("local_pages_only").get<bool>();
    std::map<std::string, int> scoped;
    if (j.contains("scoped_entries"))
      for (const auto& [name, id] : j.at("scoped_entries").items()) scoped[name] = id.get<int>();
    for (const auto& [part, cmds] : j.at("allow_list").items()) {
      for (const auto& c : cmds) {
        std::string name = "plugin:" + part + "|" + c.get<std::string>();
        auto& list = a.allow_list[name];
        list.push_back(Entry{windows, local_only, std::nullopt});
        auto s = scoped.find(name);
        // A scoped command gets a second entry beside the plain one: "plugin:opener|open_url"
        // mapped to 3 yields one entry without a scope and one with scope 3, and entry_count
        // counts both.
        if (s != scoped.end()) list.push_back(Entry{windows, local_only, s->second});
      }
    }
    auto read_scope = [](const json& s) {
      return Scope{s.at("allow").get<std::vector<std::string>>(), s.at("deny").get<std::vector<std::string>>()};
    };
    for (const auto& [id, s] : j.at("command_scopes").items()) a.command_scopes[std::stoi(id)] = read_scope(s);
    for (const auto& [ns, s] : j.at("global_scopes").items()) a.global_scopes[ns] = read_scope(s);
    // Runs after both tables are filled, since it needs each scoped name to have a command and
    // each id a scope.
    for (const auto& [name, id] : scoped)
      if (!a.command_scopes.count(id) || !a.allow_list.count(name))
        return Err("capability: scoped entry `" + name + "` has no scope or command");
    a.channel_fetch = j.at("channel_fetch").get<std::string>();
    return a;
  } catch (const std::exception& e) {
    return Err(std::string("capability: ") + e.what());
  }
}

size_t Authority::entry_count() const {
  size_t n = 0;
  for (const auto& [k, v] : allow_list) n += v.size();
  return n;
}

std::string acl_error(const std::string& name) { return name + " not allowed by the access-control list"; }

std::string foreign_page_error(const std::string& name, std::string_view page_url) {
  // Drops the query and fragment from the message but keeps the path.
  std::string origin(page_url.substr(0, page_url.find_first_of("?#")));
  return name + " refused: the calling page (" + origin + ") is not one of the app's own pages";
}

Decision check(const Authority& a, const std::string& name, const std::string& window, bool local_page) {
  Decision d;
  const bool plugin = name.rfind("plugin:", 0) == 0;
  if (!plugin) {
    if (local_page) d.route = Route::Own;
    else d.error = acl_error(name);
    return d;
  }
  // Tested before the allow list, so a denied name is refused even if it is also allowed or is the
  // channel fetch.
  if (std::find(a.deny_list.begin(), a.deny_list.end(), name) != a.deny_list.end()) {
    d.error = acl_error(name);
    return d;
  }
  auto it = a.allow_list.find(name);
  if (it != a.allow_list.end())
    for (const auto& e : it->second) {
      if (e.local_only && !local_page) continue;
      if (std::find(e.windows.begin(), e.windows.end(), window) == e.windows.end()) continue;
      d.entries.push_back(e);
    }
  // The channel fetch passes with an empty entry list, whatever the window or page.
  if (d.entries.empty() && name != a.channel_fetch) {
    d.error = acl_error(name);
    return d;
  }
  d.route = Route::Plugin;
  return d;
}

bool glob_match(const std::string& pattern, const std::string& text) {
  // Without FNM_PATHNAME, "*" already crosses "/"; "**" is two such stars.
  return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

Status check_open_url(const Authority& a, const Decision& d, const std::string& url,
                      const std::optional<std::string>& with) {
  std::vector<std::string> allow, deny;
  for (const auto& e : d.entries) {
    // Entries without a scope permit the command but add no URL patterns.
    if (!e.scope) continue;
    auto s = a.command_scopes.find(*e.scope);
    if (s == a.command_scopes.end()) continue;
    allow.insert(allow.end(), s->second.allow.begin(), s->second.allow.end());
    deny.insert(deny.end(), s->second.deny.begin(), s->second.deny.end());
  }
  auto g = a.global_scopes.find("opener");
  if (g != a.global_scopes.end()) {
    allow.insert(allow.end(), g->second.allow.begin(), g->second.allow.end());
    deny.insert(deny.end(), g->second.deny.begin(), g->second.deny.end());
  }
  auto refused = Err("Not allowed to open url " + url);
  // Deny patterns go first, so one match outweighs any allow match; with no allow patterns at all,
  // every address is refused.
  for (const auto& p : deny)
    if (glob_match(p, url)) return refused;
  if (with && !with->empty()) return refused;
  for (const auto& p : allow)
    if (glob_match(p, url)) return {};
  return refused;
}

namespace {
// The addresses the system's browser (or mail and phone handler) opens.
bool browser_address(const std::string& url) {
  for (const char* scheme : {"http:", "https:", "mailto:", "tel:"})
    if (url.rfind(scheme, 0) == 0) return true;
  return false;
}
}  // namespace

bool opener_takes_click(const LinkClick& c) {
  if (c.button != 1 || c.command || c.option) return false;
  // A plain click on a same-window link stays with the web view.
  if (!c.new_window && !c.control_or_shift) return false;
  return browser_address(c.url);
}

Navigation app_window_navigation(const std::string& url, bool user_gesture) {
  if (is_local_page(url) || url == "about:blank" || url == "about:srcdoc") return Navigation::Follow;
  // A clicked "mailto:" link gives Browser, while the same address reached by script without a
  // gesture gives Refuse.
  return user_gesture && browser_address(url) ? Navigation::Browser : Navigation::Refuse;
}

}  // namespace acl
