// The side-window commands against a recording application handle, the
// `open` fallback with a fake tool in PATH, and the recipe cards against a
// local fake of the recipe web app.
#include <gtest/gtest.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <set>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "support/fake_server.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "windows/windows.hpp"

using testing_support::invoke;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {

// Records every window call as one line; windows it builds exist afterwards.
class FakeWindows : public app::AppHandle {
 public:
  // A test fills this beforehand to pretend that a window is already open.
  std::set<std::string> existing;
  // When set, the matching call fails with this text.
  std::optional<std::string> build_error, eval_error;
  std::vector<std::string> calls;

  bool has_window(const std::string& label) override { return existing.count(label) > 0; }
  // Optional parts are added to the line only when the request has them, so a missing minimum size
  // or background shows up in the comparison.
  Status build_window(const app::WindowRequest& r) override {
    std::string line = "build " + r.label + " | " + r.page + " | " + r.title + " | " + std::to_string(r.width) +
                       "x" + std::to_string(r.height);
    if (r.min_size) line += " min " + std::to_string(r.min_size->first) + "x" + std::to_string(r.min_size->second);
    if (r.background)
      line += " bg " + std::to_string((*r.background)[0]) + "," + std::to_string((*r.background)[1]) + "," +
              std::to_string((*r.background)[2]);
    if (!r.bridge) line += " no-bridge";
    // Recorded before the failure is decided, so failed attempts count as calls too, while the
    // label is added only on success.
    calls.push_back(line);
    if (build_error) return Err(*build_error);
    existing.insert(r.label);
    return {};
  }
  void reshow_window(const std::string& label) override { calls.push_back("reshow " + label); }
  // The script is noted even when the call then fails.
  Status eval_in_window(const std::string& label, const std::string& script) override {
    calls.push_back("eval " + label + " " + script);
    if (eval_error) return Err(*eval_error);
    return {};
  }
  Status allow_asset_dir(const std::string&) override { return {}; }
  void emit(const std::string&, const json&) override {}
  Result<std::optional<std::string>> pick_folder(const std::string&) override { return std::nullopt; }
  void exit(int) override {}
  void restart() override {}
  std::string version() const override { return "test"; }
};

using Open = std::function<Result<json>(app::AppHandle&)>;
// The blogger window takes a tab, so it is fixed to "fan" here to give all four openers the same
// signature.
const Open kBlogger = [](app::AppHandle& h) { return windows::open_blogger_daily(h, "fan"); };
const Open kResearch = windows::open_research_board;
const Open kManager = windows::open_vesk_manager;
const Open kKitra = windows::open_kitra;

// Folds success and failure into one string; a success with no value reads "ok null".
std::string error_of(const Result<json>& r) { return r ? "ok " + r->dump() : r.error(); }

}  // namespace

// Without a window a known tab gets the headless error and an unknown one its own error, which
// proves the order of the checks. A missing or null `kind` passes, and the names are
// case-sensitive: "home" is known, "Home" is not.
TEST(SideWindows, TabIsCheckedBeforeTheWindowIsNeeded) {
  const std::string headless = "命令 open_blogger_daily 需要应用窗口,无窗口运行时不可用";
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {json::object(), headless},
      {{{"kind", nullptr}}, headless},
      {{{"kind", "home"}}, headless},
      {{{"kind", "blogger"}}, headless},
      {{{"kind", "reports"}}, headless},
      {{{"kind", "fan"}}, headless},
      {{{"kind", "macro"}}, headless},
      {{{"kind", "ledger"}}, headless},
      {{{"kind", "Home"}}, "不认识的投研看板标签:Home"},
      {{{"kind", ""}}, "不认识的投研看板标签:"},
      {{{"kind", "weekly"}}, "不认识的投研看板标签:weekly"},
  };
  for (const auto& c : cases) {
    auto a = invoke("open_blogger_daily", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.error(), c.error) << c.args;
  }
  for (const char* name : {"open_research_board", "open_vesk_manager", "open_kitra"}) {
    auto a = invoke(name);
    EXPECT_EQ(a.error(), "命令 " + std::string(name) + " 需要应用窗口,无窗口运行时不可用");
  }
  // No tab means "home"; the "?" turns an error into a visible mismatch.
  EXPECT_EQ(windows::blogger_tab(std::nullopt).value_or("?"), "home");
}

// With no window present each opener makes exactly one call, the build. Kitra's address travels
// percent-encoded in the `to` parameter: a space becomes %20, é becomes its two UTF-8 bytes
// %C3%A9, and ~ stays. Without a set address the built-in one is expected.
TEST(SideWindows, FirstRequestBuildsTheWindow) {
  TempHome home;
  struct Case {
    Open open;
    std::optional<std::string> app_address;
    std::string call;
  } cases[] = {
      {kBlogger, std::nullopt,
       "build blogger-daily | index.html?view=blogger-daily&tab=fan | 📡 投研看板 | 900x1000 min 560x500 bg 251,250,247"},
      {kResearch, std::nullopt,
       "build research-board | file://" + home.path() + "/Quorrex/apps/research-board/board_snapshot.html | 📡 投研看板 | 1360x900 no-bridge"},
      {kManager, std::nullopt,
       "build vesk-manager | index.html?view=vesk-manager | 🧺 Vesk总管 | 1280x860 min 900x560 bg 255,255,255"},
      {kKitra, std::nullopt,
       "build kitra | kitra-loading.html?to=https%3A%2F%2Fveskchef.veskos.app | 🍳 Vesk厨 | 1100x800 bg 247,246,243 "
       "no-bridge"},
      {kKitra, "https://chef.example/a b?x=1&y=é~",
       "build kitra | kitra-loading.html?to=https%3A%2F%2Fchef.example%2Fa%20b%3Fx%3D1%26y%3D%C3%A9~ | 🍳 Vesk厨 | "
       "1100x800 bg 247,246,243 no-bridge"},
  };
  for (const auto& c : cases) {
    // Lives for one round, so an address set for one case does not reach the next.
    ScopedEnv address("VESKOS_ENDPOINT_VESKCHEF_APP", c.app_address);
    FakeWindows h;
    EXPECT_EQ(error_of(c.open(h)), "ok null");
    EXPECT_EQ(h.calls, std::vector<std::string>{c.call});
  }
}

// An open window is not built again: it first gets its script, if it has one, and is then shown.
TEST(SideWindows, ExistingWindowIsToldAndShownAgain) {
  TempHome home;
  home.write(".veskshots/.keep", "");
  struct Case {
    Open open;
    std::string label;
    std::string script;  // empty: shown again only
    std::string log;
  } cases[] = {
      {kBlogger, "blogger-daily", "window.__finTab && window.__finTab('fan')", "[blogger-daily] 切栏目失败:no view"},
      {kResearch, "research-board", "location.reload()", "[research-board] 刷新快照失败:no view"},
      {kManager, "vesk-manager", "", ""},
      {kKitra, "kitra", "", ""},
  };
  // Each case runs with a working and a failing script call. The failure only adds a log line; the
  // window is still shown and the answer stays "ok null".
  for (bool eval_fails : {false, true})
    for (const auto& c : cases) {
      // The cases share one home, so log lines of an earlier case would otherwise still be there.
      std::remove((home.data_dir() + "/debug.log").c_str());
      FakeWindows h;
      h.existing = {c.label};
      if (eval_fails) h.eval_error = "no view";
      EXPECT_EQ(error_of(c.open(h)), "ok null") << c.label;
      std::vector<std::string> want;
      if (!c.script.empty()) want.push_back("eval " + c.label + " " + c.script);
      want.push_back("reshow " + c.label);
      EXPECT_EQ(h.calls, want);
      EXPECT_EQ(home.read(".veskshots/debug.log"), eval_fails && !c.log.empty() ? c.log + "\n" : "") << c.label;
    }
}

TEST(SideWindows, BuildFailuresOfTheAppPagesAreReported) {
  TempHome home;
  // These two windows have no fallback to the `open` tool, so the build error itself is the
  // answer.
  for (auto [open, text] : {std::pair{kBlogger, "博主日报窗口创建失败:boom"}, {kManager, "Vesk总管窗口创建失败:boom"}}) {
    FakeWindows h;
    h.build_error = "boom";
    EXPECT_EQ(error_of(open(h)), text);
    EXPECT_TRUE(h.existing.empty());
  }
  // A home folder that is not absolute has no file address; nothing is built.
  ScopedEnv relative("HOME", "relative-home");
  FakeWindows h;
  EXPECT_EQ(error_of(kResearch(h)), "board_snapshot.html 路径无效");
  EXPECT_TRUE(h.calls.empty());
}

// When the build fails, the research and recipe windows hand their address to `open`, and its exit
// code decides the answer. The research error names the build failure and trims the tool's
// message, while the recipe one passes the message on with its spaces and line break. The byte
// written as \377 is not valid UTF-8 and comes back as the replacement character EF BF BD.
TEST(SideWindows, OpenToolStandsInWhenTheWindowCannotBeBuilt) {
  TempHome home;
  TempDir tools;
  // PATH holds this folder alone, so the machine's own `open` cannot be found. The fake still
  // runs, since its shell is named by full path and `printf` is built in.
  ScopedEnv path("PATH", tools.path());
  const std::string args_file = tools.file("args");
  const std::string snapshot = home.path() + "/Quorrex/apps/research-board/board_snapshot.html";
  const std::string not_found = fsx::os_error(ENOENT);
  struct Case {
    Open open;
    std::string tool;  // body of the fake `open`; empty: no tool at all
    std::string answer;
    std::string argument;
  } cases[] = {
      {kResearch, "", "窗口创建失败(boom)且 open 失败(" + not_found + ")", ""},
      {kKitra, "", "窗口失败(boom)且 open 失败(" + not_found + ")", ""},
      {kResearch, "printf ' bad\\377 thing \\n' >&2; exit 3", "窗口创建失败(boom);open: bad\xEF\xBF\xBD thing",
       snapshot},
      {kKitra, "printf ' bad\\377 thing \\n' >&2; exit 3", "open:  bad\xEF\xBF\xBD thing \n",
       "https://veskchef.veskos.app"},
      {kResearch, "exit 0", "ok null", snapshot},
      {kKitra, "exit 0", "ok null", "https://veskchef.veskos.app"},
  };
  for (const auto& c : cases) {
    // Removes the last case's tool and its noted arguments, so a case without a tool really finds
    // none.
    std::remove(tools.file("open").c_str());
    std::remove(args_file.c_str());
    if (!c.tool.empty())
      tools.write("open", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + args_file + "'\n" + c.tool + "\n", 0755);
    FakeWindows h;
    h.build_error = "boom";
    EXPECT_EQ(error_of(c.open(h)), c.answer) << c.tool;
    // The fake ends each argument with "|", so a single one at the end proves that exactly one
    // argument was passed.
    if (!c.argument.empty()) {
      EXPECT_EQ(fsx::read_file(args_file).value_or(""), c.argument + "|");
    }
    // No window came of it, so the next request tries to build again.
    h.build_error.reset();
    EXPECT_EQ(error_of(c.open(h)), "ok null");
    ASSERT_EQ(h.calls.size(), 2u);
    // Both attempts must ask for the same window, so the failure left nothing changed in the
    // request.
    EXPECT_EQ(h.calls[0], h.calls[1]);
  }
}

// An answer that is JSON is passed on even with status 500, so the "down" case succeeds with the
// server's error object. An answer that is not JSON fails although its status is 200.
TEST(RecipeCards, AsksTheRecipeAppWithTheToken) {
  TempHome home;
  fake::FakeServer server;
  // The token picks the reply, so one server serves all the cases.
  server.on("GET", "/api/veskos/recipes", [](const fake::RawRequest& r) {
    if (r.header("authorization") == "Bearer broken") return fake::Reply::text("<html>oops</html>");
    if (r.header("authorization") == "Bearer down") return fake::Reply::json(R"({"error":"db down"})", 500);
    return fake::Reply::json(R"({"cards":[{"messageId":"m1","title":"番茄炒蛋","totalMinutes":15}]})");
  });
  const json cards = json::parse(R"({"cards":[{"messageId":"m1","title":"番茄炒蛋","totalMinutes":15}]})");
  const std::string failed = "Vesk厨 API 请求失败";
  // The double slash after the base must vanish from the request path. A token of one space counts
  // as set and is sent as it is, giving two spaces after "Bearer", while an empty one stops the
  // command before any request.
  struct Case {
    std::string base, token;
    json answer;  // a string: the error text
    std::string header;  // the authorization line sent; empty: no request
  } cases[] = {
      {server.url() + "//", "tok", cards, "authorization: Bearer tok\r\n"},
      {server.url(), " ", cards, "authorization: Bearer  \r\n"},
      {server.url(), "broken", failed, "authorization: Bearer broken\r\n"},
      {server.url(), "down", json::parse(R"({"error":"db down"})"), "authorization: Bearer down\r\n"},
      {"", "tok", failed, ""},
      {server.url(), "", "veskchef_api_token 未配置(~/.veskshots/config.json)", ""},
  };
  // Requests pile up over all cases, so this holds the number expected so far.
  size_t seen = 0;
  for (const auto& c : cases) {
    // Starts from the current settings and changes two fields, so the rest is saved back as it
    // was.
    auto cfg = config::cfg();
    cfg.veskchef_api_base = c.base;
    cfg.veskchef_api_token = c.token;
    ASSERT_TRUE(config::save_cfg(cfg));
    auto a = invoke("get_recipe_cards");
    EXPECT_EQ(a.ok, !c.answer.is_string()) << c.token;
    // On failure `value` holds the error text, so one comparison serves both kinds of answer.
    EXPECT_EQ(a.value, c.answer) << c.token;
    auto reqs = server.requests();
    if (c.header.empty()) {
      // An unchanged count proves that nothing was sent.
      EXPECT_EQ(reqs.size(), seen) << c.token;
      continue;
    }
    ASSERT_EQ(reqs.size(), ++seen);
    EXPECT_EQ(reqs.back().target, "/api/veskos/recipes?limit=6");
    // Header names are without case in HTTP; the value is sent exactly.
    std::string raw = reqs.back().raw;
    const std::string line = c.header.substr(0, c.header.find(':'));
    // Visits each line break and, where the next line starts with the wanted name in any case,
    // writes the lower-case name over it. Both have the same length, so later positions stay
    // right.
    for (size_t at = 0; (at = raw.find("\r\n", at)) != std::string::npos; at += 2)
      if (raw.size() > at + 2 + line.size() && strncasecmp(raw.c_str() + at + 2, line.c_str(), line.size()) == 0)
        raw.replace(at + 2, line.size(), line);
    // The line breaks on both sides tie the match to a whole line, so an extra or lost space in
    // the value fails.
    EXPECT_NE(raw.find("\r\n" + c.header), std::string::npos) << reqs.back().raw;
  }
}
