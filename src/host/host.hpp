#pragma once
// The desktop host on GTK 3 + WebKitGTK: one shared web context, the app's
// windows, the app:// and asset:// schemes, the command bridge, and the
// application handle through which back-end code reaches all of it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "host/logic/asset_scope.hpp"
#include "host/logic/bridge.hpp"
#include "host/logic/rendering.hpp"
#include "host/logic/startup.hpp"

namespace host {

struct RunOptions {
  const cmd::Table* table = nullptr;          // default: the app's command table
  const assets::Table* assets = nullptr;      // default: the embedded UI
  std::string start_page;                     // default: the manifest's page for "main"
};

// The whole program: start-up, event loop, exit code.
int run(int argc, char** argv, const RunOptions& opts = {});

struct Window {
  std::string label;
  GtkWindow* gtk = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<bridge::Inbox> inbox;
  bool close_quits = false;  // the main-window rule; other windows hide
  bool app_pages_only = false;  // navigations to other addresses never load here
  // The last primary press on the page, for start_dragging.
  bool pressed = false;
  guint button = 0;
  double root_x = 0, root_y = 0;
  guint32 time = 0;
  DropTracker drops;
  guint settle_source = 0;
  int drop_x = 0, drop_y = 0;
};

struct WindowSpec {
  std::string label, url, title;
  int width = 1000, height = 700, min_width = 0, min_height = 0;
  bool center = true;
  bool header_bar = false;  // the manifest's overlay title bar: the desktop's own bar here
  std::optional<std::array<uint8_t, 3>> background;  // window and web view, opaque
  bool bridge = true;  // false: the window's pages never get the command bridge
  // The app's windows with the bridge show only its own pages; the
  // automation's own windows go where the driver sends them.
  bool app_pages_only = true;
};

class Host final : public app::AppHandle, public bridge::Platform {
 public:
  Host(Context ctx, bool automation, const cmd::Table& table, std::string start_page);
  ~Host() override;

  // Builds the web context and the manifest's windows, runs the setup hook
  // and loads the pages (main thread).
  void start();
  int exit_code() const { return exit_code_; }
  bool restart_requested() const { return restart_; }

  // Windows (main thread).
  Window* open_window(const WindowSpec& ws);
  Window* find_window(const std::string& label);
  static void reshow(Window* w);

  // app::AppHandle (any thread).
  Status allow_asset_dir(const std::string& dir) override;
  void emit(const std::string& event, const json& payload) override;
  Status eval_in_window(const std::string& label, const std::string& script) override;
  Result<std::optional<std::string>> pick_folder(const std::string& prompt) override;
  bool has_window(const std::string& label) override;
  Status build_window(const app::WindowRequest& req) override;
  void reshow_window(const std::string& label) override;
  void exit(int code) override;
  void restart() override;
  std::string version() const override;
  Status reveal_path(const std::string& path) override;
  Status notify(const std::string& title, const std::string& body) override;

  // bridge::Platform (main thread).
  Status open_url(const std::string& url) override;
  Status reveal_item_in_dir(const std::string& path) override;
  Status start_dragging(const std::string& label) override;
  Status toggle_maximize(const std::string& label) override;

  // Runs `job` on the main thread, in order with every other hand-over.
  void post(std::function<void()> job) { queue_.post(std::move(job)); }

  // Internal callbacks.
  void on_script_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply);
  void on_app_request(WebKitURISchemeRequest* req);
  void on_asset_request(WebKitURISchemeRequest* req);
  WebKitWebView* on_automation_view();
  void show_about();
  // Whether link clicks in the window go to the system's handlers: only
  // where the page may open addresses itself.
  bool opens_links(Window* w);
  void drain() { queue_.drain(); }

 private:
  void register_main_close_rule(bool& found);
  // Runs `fn` on the main thread and waits for its answer.
  template <class T>
  T on_main(std::function<T()> fn, T if_dropped);
  bridge::Reply make_reply(WebKitScriptMessageReply* reply);

  Context ctx_;
  bool automation_;
  Rendering rendering_;
  std::string start_page_;
  std::string csp_;
  std::string frame_csp_;
  bridge::MainQueue queue_;
  bridge::Bridge bridge_;
  assetscope::Scope scope_;
  WebKitWebContext* web_ = nullptr;
  std::mutex windows_mu_;  // guards the list; Window members are main-thread only
  std::vector<std::unique_ptr<Window>> windows_;
  int exit_code_ = 0;
  bool restart_ = false;
  bool automation_view_given_ = false;
  int automation_windows_ = 0;
};

}  // namespace host
