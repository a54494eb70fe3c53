#pragma once
// An application handle for suites that need one without a window: it
// records the events and asset folders it is handed. The process-wide slot
// is filled once, so a suite uses the one `fake_app()` installs.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"

namespace testing_support {

class FakeApp : public app::AppHandle {
 public:
  Status allow_asset_dir(const std::string& dir) override;
  void emit(const std::string& event, const json& payload) override;
  Status eval_in_window(const std::string&, const std::string&) override { return {}; }
  Result<std::optional<std::string>> pick_folder(const std::string&) override { return std::nullopt; }
  void exit(int) override {}
  void restart() override {}
  std::string version() const override { return "test"; }

  size_t count(const std::string& event);
  // Waits until `event` has been sent `n` times in all.
  bool wait_for(const std::string& event, size_t n, std::chrono::milliseconds limit);
  std::vector<std::pair<std::string, json>> events();
  std::vector<std::string> allowed();
  // Called with each event as it is sent, on the sender's thread (none: nothing).
  void on_emit(std::function<void(const std::string& event)> hook);

 private:
  size_t count_locked(const std::string& event) const;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> events_;
  std::vector<std::string> allowed_;
  std::function<void(const std::string&)> hook_;
};

// The process's handle: installed into the slot on the first call.
FakeApp& fake_app();

}  // namespace testing_support
