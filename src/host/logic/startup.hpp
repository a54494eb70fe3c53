#pragma once
// Start-up pieces that need no window system: the application context and
// the thread it is built on, the setup hook, and the file-drop bookkeeping.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "host/logic/access.hpp"
#include "host/logic/assets.hpp"
#include "lib/json.hpp"
#include "app_manifest.hpp"

namespace host {

// Everything the host is built from, fixed for the run.
struct Context {
  manifest::AppManifest app;
  acl::Authority authority;
  const assets::Table* assets = nullptr;
  std::vector<uint8_t> icon_rgba;  // 32 x 32 RGBA
  int icon_size = 32;
};

// Reads the compiled-in manifest and capability texts; throws
// std::runtime_error when one of them does not parse.
Context build_context(const assets::Table& table);

// The default window icon: 32 x 32 RGBA, 4,096 bytes.
std::vector<uint8_t> default_icon_rgba();

struct ContextOutcome {
  enum Kind { Ok, ThreadFailed, CreationFailed } kind = Ok;
  std::optional<Context> context;
  std::string error;
};
// Builds the context on a thread of its own ("vesk-context", 8 MiB stack)
// and waits for it.
ContextOutcome build_context_on_thread(const std::function<Context()>& build, size_t stack_bytes = 8u << 20);

inline constexpr const char* kSetupAgain = "[setup] APP_HANDLE 已初始化\n";
inline constexpr const char* kNoMainWindow = "[window] 找不到主窗口 main,关主窗口时可能不会退出 app";

// The setup hook: fills app::APP_HANDLE (keeping an earlier handle), widens
// the asset scope, and installs the main-window close rule through
// `register_main_close`, which answers false when there is no window "main".
void setup_hook(app::AppHandle* handle, const std::function<bool()>& register_main_close);

// The application id that makes the app run once per data folder: the
// manifest's identifier and a digest of the data folder, so two launches on
// one HOME meet while test runs with separate homes stay apart.
std::string instance_app_id(const std::string& identifier, const std::string& data_dir);
inline constexpr const char* kRaisedBySecondLaunch = "[window] 又启动了一次:把已开的主窗口提到前面";

// The local paths of a text/uri-list (file: URIs only).
std::vector<std::string> paths_from_uri_list(const std::string& text);

// Turns the window system's drag-and-drop signals into the page's events
// "file-drop-enter" {paths}, "file-drop" {paths, x, y} and
// "file-drop-leave" {}. The toolkit reports a leave just before a drop, so a
// leave only counts when settle() finds no drop after it.
class DropTracker {
 public:
  struct Event {
    std::string name;
    json payload;
  };
  // Data of the dragged items while the pointer moves over the page.
  std::vector<Event> on_data(const std::vector<std::string>& paths);
  void on_leave();
  std::vector<Event> on_drop(int x, int y);
  std::vector<Event> settle();

 private:
  bool inside_ = false;
  bool leave_pending_ = false;
  std::vector<std::string> paths_;
};

}  // namespace host
