#include <gtest/gtest.h>

#include "host/logic/access.hpp"
#include "app_manifest.hpp"

namespace {

const acl::Authority& authority() {
  static const acl::Authority a = [] {
    auto r = acl::Authority::parse(manifest::capability_json_text());
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }();
  return a;
}

}  // namespace

TEST(Access, CapabilityResolvesToTheAllowList) {
  const auto& a = authority();
  EXPECT_EQ(a.allow_list.size(), 98u);
  EXPECT_EQ(a.entry_count(), 99u);
  ASSERT_EQ(a.allow_list.at("plugin:opener|open_url").size(), 2u);
  EXPECT_EQ(a.allow_list.at("plugin:opener|open_url")[1].scope, 1);
  EXPECT_TRUE(a.deny_list.empty());
}

TEST(Access, LocalPages) {
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost/index.html?view=x", true}, {"app://localhost", true},
      {"app://localhost#a", true},                 {"app://localhost.evil.example/", false},
      {"app://localhost:8080/", false},           {"app://other/index.html", false},
      {"https://localhost/", false},              {"file:///home/ann/board_snapshot.html", false},
      {"about:blank", false},                     {"", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(acl::is_local_page(url), local) << url;
}

TEST(Access, CheckBeforeDispatch) {
  struct Case {
    const char* name;
    const char* window;
    bool local;
    acl::Route route;
  };
  using R = acl::Route;
  const Case cases[] = {
      {"get_app_config", "main", true, R::Own},
      {"get_app_config", "kitra", true, R::Own},  // own commands: every local page
      {"get_app_config", "main", false, R::Refused},
      {"get_app_config", "research-board", false, R::Refused},
      {"plugin:app|version", "main", true, R::Plugin},
      {"plugin:app|version", "blogger-daily", true, R::Plugin},
      {"plugin:window|start_dragging", "vesk-manager", true, R::Plugin},
      {"plugin:event|listen", "kitra", true, R::Refused},
      {"plugin:app|version", "main", false, R::Refused},  // remote page in a granted window
      {"plugin:window|set_title", "main", true, R::Refused},
      {"plugin:window|close", "main", true, R::Refused},
      {"plugin:webview|webview_hide", "main", true, R::Refused},
      {"plugin:notification|notify", "main", true, R::Refused},
      {"plugin:opener|open_path", "main", true, R::Refused},
      {"plugin:updater|check", "main", true, R::Refused},
      {"plugin:app|Version", "main", true, R::Refused},
      {"plugin:bridge|fetch", "kitra", true, R::Plugin},  // the channel-data fetch always passes
  };
  for (const auto& c : cases) {
    auto d = acl::check(authority(), c.name, c.window, c.local);
    EXPECT_EQ(d.route, c.route) << c.name << " in " << c.window;
    if (c.route == R::Refused) {
      EXPECT_EQ(d.error, acl::acl_error(c.name));
    }
  }
}

TEST(Access, OpenUrlScopes) {
  auto d = acl::check(authority(), "plugin:opener|open_url", "main", true);
  ASSERT_EQ(d.route, acl::Route::Plugin);
  const std::pair<const char*, bool> cases[] = {
      {"obsidian://open?vault=V&file=x", true}, {"music://itunes.apple.com/x", true},
      {"eagle://item/1", true},                 {"orpheus://song/1", true},
      {"https://example.com/a/b?c#d", true},    {"http://example.com", true},
      {"mailto:ann@example.com", true},         {"tel:+861234", true},
      {"file:///etc/passwd", false},            {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},           {"ftp://example.com", false},
      {"claude://x", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(acl::check_open_url(authority(), d, url, std::nullopt).has_value(), ok) << url;
  auto with = acl::check_open_url(authority(), d, "https://example.com", std::string("firefox"));
  ASSERT_FALSE(with);
  EXPECT_NE(with.error().find("https://example.com"), std::string::npos);
}

TEST(Access, GlobCrossesSlashesAndKeepsCase) {
  EXPECT_TRUE(acl::glob_match("http://*", "http://a/b/c"));
  EXPECT_TRUE(acl::glob_match("a?c[0-9]", "abc7"));
  EXPECT_FALSE(acl::glob_match("a?c[0-9]", "abcx"));
  EXPECT_FALSE(acl::glob_match("mailto:*", "MAILTO:x"));
}

TEST(Access, LinkClicksTakenByTheOpener) {
  struct Case {
    bool new_window;
    unsigned button;
    bool command, option, ctrl_shift;
    const char* url;
    bool taken;
  };
  const Case cases[] = {
      {true, 1, false, false, false, "https://example.com/", true},
      {true, 1, false, false, false, "mailto:a@example.com", true},
      {false, 1, false, false, true, "tel:+861234", true},       // Control or Shift held
      {false, 1, false, false, false, "https://example.com/", false},  // a plain click stays in the view
      {true, 1, true, false, false, "https://example.com/", false},    // Command held
      {true, 1, false, true, false, "https://example.com/", false},    // Option held
      {true, 2, false, false, false, "https://example.com/", false},   // not the primary button
      {true, 1, false, false, false, "file:///etc/hosts", false},
      {true, 1, false, false, false, "obsidian://open", false},
  };
  for (const auto& c : cases) {
    acl::LinkClick click{c.new_window, c.button, c.command, c.option, c.ctrl_shift, c.url};
    EXPECT_EQ(acl::opener_takes_click(click), c.taken) << c.url << " " << c.new_window << c.button;
  }
}

// A window of the app's pages loads only them (and the blank documents its
// frames start with); another address goes to the browser when the user
// asked for it, and is dropped when a script or a frame asks.
TEST(Access, AppWindowsStayOnTheAppsPages) {
  using acl::Navigation;
  const struct {
    const char* url;
    bool gesture;
    Navigation want;
  } cases[] = {
      {"app://localhost/index.html?view=vesk-manager", false, Navigation::Follow},
      {"app://localhost/snapshot-frame.html", false, Navigation::Follow},
      {"about:blank", false, Navigation::Follow},
      {"about:srcdoc", false, Navigation::Follow},
      {"https://evil.example/?d=secret", false, Navigation::Refuse},
      {"https://evil.example/", true, Navigation::Browser},
      {"http://127.0.0.1:8080/", true, Navigation::Browser},
      {"mailto:a@b.example", true, Navigation::Browser},
      {"app://localhost.evil.example/", true, Navigation::Refuse},
      {"file:///etc/passwd", true, Navigation::Refuse},
      {"data:text/html,<p>x", true, Navigation::Refuse},
      {"asset://localhost/%2Ftmp%2Fx.html", true, Navigation::Refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(acl::app_window_navigation(c.url, c.gesture), c.want) << c.url << " " << c.gesture;
}
