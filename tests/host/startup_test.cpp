/*
 * Checks what the host works out while starting and the small pieces of logic it then relies on:
 * the context and policy built from the manifest, the thread that builds the context, the setup
 * hook, file drops and the application id. Most of the tests stand alone and compare returned
 * values. Two touch state of the whole process: the policy test sets an environment variable and
 * removes it again, and the setup test fills the APP_HANDLE slot, which keeps its first value
 * until the process ends.
 */
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <sstream>

#include "config/config.hpp"
#include "host/logic/startup.hpp"
#include "support/temp_home.hpp"

TEST(Startup, ContextFromTheManifest) {
  host::Context c = host::build_context(assets::ui_table());
  EXPECT_EQ(c.app.product_name, "VeskOS");
  EXPECT_EQ(c.app.version, "0.40.2");
  EXPECT_EQ(c.app.semver.minor, 40u);
  ASSERT_EQ(c.app.windows.size(), 1u);
  const auto& w = c.app.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "");
  EXPECT_EQ(std::make_tuple(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1200u, 800u, 900u, 600u));
  EXPECT_EQ(w.title_bar_style, "overlay");
  EXPECT_EQ(c.icon_rgba.size(), 4096u);
  EXPECT_EQ(c.app.asset_protocol_scope, (std::vector<std::string>{"/var/folders/**", "/private/var/folders/**"}));

  // The update feed: one fixed address, and a minisign public key.
  ASSERT_EQ(manifest::update_endpoints().size(), 1u);
  const std::string feed = manifest::update_endpoints()[0];
  EXPECT_EQ(feed.rfind("https://", 0), 0u);
  EXPECT_NE(feed.find("/veskos/releases/latest/download/latest.json"), std::string::npos);
  const std::string key = manifest::update_pubkey();
  EXPECT_EQ(key.size(), 152u);
  gsize n = 0;
  // The decoded bytes carry no terminator to rely on, so the string is built with the length in n.
  // GLib allocates the buffer, and it has to go back through g_free.
  guchar* raw = g_base64_decode(key.c_str(), &n);
  std::string text(reinterpret_cast<char*>(raw), n);
  g_free(raw);
  EXPECT_EQ(text.rfind("untrusted comment: minisign public key ", 0), 0u);
}

TEST(Startup, Versions) {
  const std::pair<const char*, bool> cases[] = {
      {"0.40.2", true}, {"1.2.3-rc.1+b5", true}, {"01.2.3", false}, {"1.2", false},
      {"1.2.3.4", false}, {"a.b.c", false},      {"1.2.3-", false}, {"", false},
  };
  for (const auto& [v, ok] : cases) EXPECT_EQ(manifest::parse_version(v).has_value(), ok) << v;
}

TEST(Startup, ContentSecurityPolicy) {
  std::string csp = manifest::content_security_policy();
  EXPECT_NE(csp.find("script-src 'self' app://localhost;"), std::string::npos);
  for (const char* host : {"https://api.open-meteo.com", "https://geocoding-api.open-meteo.com", "https://ipapi.co",
                           "https://itunes.apple.com", "https://api.jikan.moe"})
    EXPECT_NE(csp.find(host), std::string::npos) << host;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // Pictures come from the app, local files and named hosts (the covers' and
  // artwork's) only: no address a document names is fetched for a picture.
  const size_t img = csp.find("img-src ");
  ASSERT_NE(img, std::string::npos);
  // Cuts out the text between "img-src " (8 characters) and the next semicolon. If no semicolon
  // follows, the count becomes huge and substr stops at the end of the policy.
  std::istringstream sources(csp.substr(img + 8, csp.find(';', img) - img - 8));
  size_t hosts = 0;
  for (std::string s; sources >> s;) {
    const bool own =
        s == "'self'" || s == "app://localhost" || s == "asset://localhost" || s == "data:" || s == "blob:";
    const bool named = s.rfind("https://", 0) == 0 && s.size() > 8 && s.find('.') != std::string::npos;
    EXPECT_TRUE(own || named) << s;
    hosts += named;
  }
  // Without this count, a list holding only the app's own sources would pass the loop and the
  // named hosts could vanish unnoticed.
  EXPECT_GT(hosts, 0u);
  setenv("VESKOS_ENDPOINT_OPEN_METEO", "http://127.0.0.1:9", 1);
  EXPECT_NE(manifest::content_security_policy().find("http://127.0.0.1:9"), std::string::npos);
  // The page is handed the address the policy allows, and every other one as compiled.
  const json table = manifest::page_endpoints();
  // The table was taken while the override was set and keeps it, so the variable can go before the
  // checks; a failed check then leaves nothing behind for later tests.
  unsetenv("VESKOS_ENDPOINT_OPEN_METEO");
  EXPECT_EQ(table.size(), manifest::app().outside_services.size());
  EXPECT_EQ(table.value("OPEN_METEO", ""), "http://127.0.0.1:9");
  EXPECT_EQ(table.value("EASTMONEY_QUOTE", ""), "https://push2.eastmoney.com");
}

TEST(Startup, ContextThread) {
  // The builder runs on the new thread and can hand back only a Context, so it packs the thread's
  // name and the stack check into product_name. The flag prints as 1 when the stack is at least 8
  // << 20 = 8388608 bytes.
  auto ok = host::build_context_on_thread([] {
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_attr_t attr;
    size_t stack = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    host::Context c;
    c.app.product_name = std::string(name) + " " + std::to_string(stack >= (8u << 20));
    return c;
  });
  ASSERT_EQ(ok.kind, host::ContextOutcome::Ok);
  EXPECT_EQ(ok.context->app.product_name, "vesk-context 1");

  // The exception has to be caught on the builder's thread, where an escaping one would end the
  // process; its message comes back in the outcome.
  auto failed = host::build_context_on_thread([]() -> host::Context { throw std::runtime_error("bad pattern"); });
  EXPECT_EQ(failed.kind, host::ContextOutcome::CreationFailed);
  EXPECT_EQ(failed.error, "bad pattern");

  // A stack of 2^62 bytes cannot be reserved, which makes the creation of the thread itself fail.
  auto no_thread = host::build_context_on_thread([] { return host::Context{}; }, size_t(1) << 62);
  EXPECT_EQ(no_thread.kind, host::ContextOutcome::ThreadFailed);
  EXPECT_FALSE(no_thread.error.empty());
}

namespace {
// Records the folders the hook allows; the other overrides only make the class complete.
struct FakeHandle : app::AppHandle {
  std::vector<std::string> dirs;
  Status allow_asset_dir(const std::string& d) override {
    dirs.push_back(d);
    return {};
  }
  void emit(const std::string&, const json&) override {}
  Status eval_in_window(const std::string&, const std::string&) override { return {}; }
  Result<std::optional<std::string>> pick_folder(const std::string&) override { return std::nullopt; }
  void exit(int) override {}
  void restart() override {}
  std::string version() const override { return "0.40.2"; }
};
}  // namespace

// The slot is once-set for the whole process, so both runs of the hook are
// in this one test.
TEST(Startup, SetupHookFillsTheSlotOnceAndWidensTheScope) {
  testing_support::TempHome home;
  // Static because APP_HANDLE still points at the first handle after this test returns.
  static FakeHandle first, second;
  testing::internal::CaptureStderr();
  host::setup_hook(&first, [] { return true; });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(app::APP_HANDLE.get(), &first);
  EXPECT_EQ(err, "");
  EXPECT_EQ(first.dirs, config::asset_scope_dirs());

  testing::internal::CaptureStderr();
  // The second run must not replace the handle, but it does not stop there either: the callback's
  // false, meaning no main window, is still reported on stderr and in the debug log.
  host::setup_hook(&second, [] { return false; });
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(app::APP_HANDLE.get(), &first);
  EXPECT_NE(err.find("[setup] APP_HANDLE 已初始化\n"), std::string::npos);
  EXPECT_NE(err.find(host::kNoMainWindow), std::string::npos);
  EXPECT_NE(home.read(".veskshots/debug.log").find(host::kNoMainWindow), std::string::npos);
}

TEST(Startup, FileDrops) {
  EXPECT_EQ(host::paths_from_uri_list("file:///tmp/a%20b.png\r\n# note\r\nhttps://x.example/\r\nfile:///c\r\n"),
            (std::vector<std::string>{"/tmp/a b.png", "/c"}));
  auto names = [](const std::vector<host::DropTracker::Event>& ev) {
    std::string s;
    for (const auto& e : ev) s += e.name + e.payload.dump() + ";";
    return s;
  };
  // One tracker goes through two drags, so the order of the calls matters. A leave produces no
  // event by itself; it stays pending until on_drop cancels it or settle() turns it into
  // file-drop-leave. After that the paths are gone, and the last on_drop gives nothing.
  host::DropTracker t;
  EXPECT_EQ(names(t.on_data({})), "");  // not files
  EXPECT_EQ(names(t.on_data({"/a"})), "file-drop-enter{\"paths\":[\"/a\"]};");
  EXPECT_EQ(names(t.on_data({"/a"})), "");
  t.on_leave();  // the toolkit's leave just before the drop
  EXPECT_EQ(names(t.on_drop(3, 4)), "file-drop{\"paths\":[\"/a\"],\"x\":3,\"y\":4};");
  EXPECT_EQ(names(t.settle()), "");
  EXPECT_EQ(names(t.on_data({"/b"})), "file-drop-enter{\"paths\":[\"/b\"]};");
  t.on_leave();
  EXPECT_EQ(names(t.settle()), "file-drop-leave{};");
  EXPECT_EQ(names(t.on_drop(0, 0)), "");
}

// GApplication treats processes with the same id as one application, so the id has to be stable
// for one data folder and differ between two. A path cannot be appended as it is, because slashes
// are not valid in an id.
TEST(Startup, InstanceAppIdIsAValidApplicationIdPerDataFolder) {
  const std::string a = host::instance_app_id("com.vesk.veskos", "/home/a/.veskshots");
  EXPECT_TRUE(g_application_id_is_valid(a.c_str())) << a;
  EXPECT_EQ(a, host::instance_app_id("com.vesk.veskos", "/home/a/.veskshots"));
  EXPECT_NE(a, host::instance_app_id("com.vesk.veskos", "/home/b/.veskshots"));
}
