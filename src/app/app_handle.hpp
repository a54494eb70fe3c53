#pragma once
// The application handle: how code on any thread reaches windows, events,
// the asset scope and the exit call. The desktop host fills the process-wide
// slot once at start-up; headless runs (tests, vesk-invoke) leave it empty,
// and its readers then do nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace app {

// A window to build: `page` is an app page relative to the asset root
// ("index.html?view=...") or a full address ("file:///...").
struct WindowRequest {
  std::string label, page, title;
  int width = 0, height = 0;
  std::optional<std::pair<int, int>> min_size;
  std::optional<std::array<uint8_t, 3>> background;  // red, green, blue; opaque
  // Windows that may show outside pages get no command bridge at all.
  bool bridge = true;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Lets the pages read `dir` and everything below it through the asset protocol.
  virtual Status allow_asset_dir(const std::string& dir) = 0;
  // Sends an application event to every page.
  virtual void emit(const std::string& event, const json& payload) = 0;
  // Evaluates a short script in the window labelled `label`.
  virtual Status eval_in_window(const std::string& label, const std::string& script) = 0;
  // Shows the native folder chooser and blocks until the user answers:
  // the chosen path, or nothing when cancelled.
  virtual Result<std::optional<std::string>> pick_folder(const std::string& prompt) = 0;
  // Windows by label; building and showing run on the event loop and wait
  // for it. A handle without windows knows none and builds none.
  virtual bool has_window(const std::string& label);
  virtual Status build_window(const WindowRequest& req);
  // Shows, un-minimises and focuses the window; nothing when it is absent.
  virtual void reshow_window(const std::string& label);
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
  virtual std::string version() const = 0;
  // Shows `path` selected in the file manager and waits for the hand-over.
  virtual Status reveal_path(const std::string& path) { return Err("no window to reveal " + path); }
  // Shows a desktop notification; a handle without the facility refuses.
  virtual Status notify(const std::string& title, const std::string&) {
    return Err("no notification facility for " + title);
  }
};

class AppHandleSlot {
 public:
  // Fills the slot; later calls change nothing and answer false.
  bool set(AppHandle* h);
  AppHandle* get() const;
};

extern AppHandleSlot APP_HANDLE;

}  // namespace app
