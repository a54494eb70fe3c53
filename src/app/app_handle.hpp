#pragma once
// The application handle: how code on any thread reaches windows, events,
// the asset scope and the exit call. The desktop host fills the process-wide
// slot once at start-up; headless runs (tests, vesk-invoke) leave it empty,
// and its readers then do nothing.
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace app {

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
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
  virtual std::string version() const = 0;
  // Shows `path` selected in the file manager and waits for the hand-over.
  virtual Status reveal_path(const std::string& path) { return Err("no window to reveal " + path); }
};

class AppHandleSlot {
 public:
  // Fills the slot; later calls change nothing and answer false.
  bool set(AppHandle* h);
  AppHandle* get() const;
};

extern AppHandleSlot APP_HANDLE;

}  // namespace app
