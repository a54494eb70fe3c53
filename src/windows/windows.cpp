#include "windows/windows.hpp"

#include <glib.h>

#include <array>

#include "boards/boards.hpp"
#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "config/config.hpp"
#include "http/http.hpp"
#include "lib/endpoints.hpp"
#include "lib/log.hpp"
#include "lib/proc.hpp"
#include "lib/url.hpp"
#include "lib/utext.hpp"

namespace windows {

namespace {

constexpr std::array<const char*, 6> kTabs = {"home", "blogger", "reports", "fan", "macro", "ledger"};

// A path as a file address; only absolute paths have one.
std::optional<std::string> file_url(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return std::nullopt;
  std::string out = uri;
  g_free(uri);
  return out;
}

// Tells an existing window's page what to do. The script is only handed to
// the web view; a failure to do so is logged and the caller goes on.
void run_script(app::AppHandle& h, const std::string& label, const std::string& script, const std::string& log_prefix) {
  if (auto st = h.eval_in_window(label, script); !st) debug_log(log_prefix + st.error());
}

// The system's `open` tool, given one argument and waited for.
proc::Output open_tool(const std::string& target) { return proc::run({"open", target}); }

}  // namespace

std::string recipe_app_url() { return endpoints::base("VESKCHEF_APP", config::d_veskchef_base()); }

Result<std::string> blogger_tab(const std::optional<std::string>& kind) {
  std::string tab = kind.value_or("home");
  for (const char* t : kTabs)
    if (tab == t) return tab;
  return Err("不认识的投研看板标签:" + tab);
}

Result<json> open_blogger_daily(app::AppHandle& h, const std::string& tab) {
  const std::string label = "blogger-daily";
  if (h.has_window(label)) {
    // Switches the tab without reloading; a page that has not defined its
    // switch yet ignores the call.
    run_script(h, label, "window.__finTab && window.__finTab('" + tab + "')", "[blogger-daily] 切栏目失败:");
    h.reshow_window(label);
    return json(nullptr);
  }
  auto built = h.build_window({label, "index.html?view=blogger-daily&tab=" + tab, "📡 投研看板", 900, 1000,
                               std::pair{560, 500}, std::array<uint8_t, 3>{251, 250, 247}});
  if (!built) return Err("博主日报窗口创建失败:" + built.error());
  return json(nullptr);
}

Result<json> open_research_board(app::AppHandle& h) {
  const std::string label = "research-board";
  if (h.has_window(label)) {
    run_script(h, label, "location.reload()", "[research-board] 刷新快照失败:");
    h.reshow_window(label);
    return json(nullptr);
  }
  // The snapshot need not exist yet: the window shows whatever the web view
  // shows for a missing file.
  const std::string path = boards::snapshot_path();
  auto url = file_url(path);
  if (!url) return Err("board_snapshot.html 路径无效");
  // An outside page: the window gets no command bridge.
  auto built = h.build_window({label, *url, "📡 投研看板", 1360, 900, std::nullopt, std::nullopt, false});
  if (built) return json(nullptr);
  proc::Output o = open_tool(path);
  if (!o.started) return Err("窗口创建失败(" + built.error() + ")且 open 失败(" + o.start_error + ")");
  if (!o.ok()) return Err("窗口创建失败(" + built.error() + ");open: " + utext::trim(utext::utf8_lossy(o.err)));
  return json(nullptr);
}

Result<json> open_vesk_manager(app::AppHandle& h) {
  const std::string label = "vesk-manager";
  if (h.has_window(label)) {
    h.reshow_window(label);
    return json(nullptr);
  }
  auto built = h.build_window({label, "index.html?view=vesk-manager", "🧺 Vesk总管", 1280, 860, std::pair{900, 560},
                               std::array<uint8_t, 3>{255, 255, 255}});
  if (!built) return Err("Vesk总管窗口创建失败:" + built.error());
  return json(nullptr);
}

Result<json> open_kitra(app::AppHandle& h) {
  const std::string label = "kitra";
  if (h.has_window(label)) {
    // Left where it is: once forwarded it shows the recipe web app.
    h.reshow_window(label);
    return json(nullptr);
  }
  const std::string to = recipe_app_url();
  // The loading page calls no command and forwards to the outside recipe
  // app: the window gets no command bridge.
  auto built = h.build_window({label, "kitra-loading.html?to=" + url_encode(to), "🍳 Vesk厨", 1100, 800, std::nullopt,
                               std::array<uint8_t, 3>{247, 246, 243}, false});
  if (built) return json(nullptr);
  // No window: the app opens in the default browser instead.
  proc::Output o = open_tool(to);
  if (!o.started) return Err("窗口失败(" + built.error() + ")且 open 失败(" + o.start_error + ")");
  if (!o.ok()) return Err("open: " + utext::utf8_lossy(o.err));
  return json(nullptr);
}

Result<json> get_recipe_cards() {
  const config::AppConfig c = config::cfg();
  // White space counts as a token; only an empty one is missing.
  if (c.veskchef_api_token.empty()) return Err("veskchef_api_token 未配置(~/.veskshots/config.json)");
  std::string base = c.veskchef_api_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto answer = http::get_json_auth(base + "/api/veskos/recipes?limit=6", c.veskchef_api_token);
  if (!answer) return Err("Vesk厨 API 请求失败");
  return std::move(*answer);
}

void register_commands(cmd::Table& t) {
  t.task("open_blogger_daily", [](cmd::Args& a) -> Result<json> {
    // A wrong tab is refused before the window (or its absence) matters.
    auto tab = blogger_tab(a.opt<std::string>("kind"));
    if (!tab) return Err(tab.error());
    return open_blogger_daily(a.app(), *tab);
  });
  t.task("open_research_board", [](cmd::Args& a) { return open_research_board(a.app()); });
  t.task("open_vesk_manager", [](cmd::Args& a) { return open_vesk_manager(a.app()); });
  t.task("open_kitra", [](cmd::Args& a) { return open_kitra(a.app()); });
  t.task("get_recipe_cards", [](cmd::Args&) { return get_recipe_cards(); });
}

}  // namespace windows
