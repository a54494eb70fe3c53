/*
 * Records events and asset folders under one mutex and wakes waiting tests after each event.
 * Readers get copies, so they can inspect them while other threads go on sending.
 */
#include "support/fake_app.hpp"

#include <algorithm>

namespace testing_support {

Status FakeApp::allow_asset_dir(const std::string& dir) {
  std::lock_guard<std::mutex> g(mu_);
  allowed_.push_back(dir);
  return {};
}

void FakeApp::emit(const std::string& event, const json& payload) {
  std::lock_guard<std::mutex> g(mu_);
  events_.push_back({event, payload});
  // The hook runs with the mutex held, so it must not call back into this object or it would
  // deadlock.
  if (hook_) hook_(event);
  cv_.notify_all();
}

// The caller must hold the mutex.
size_t FakeApp::count_locked(const std::string& event) const {
  return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](auto& e) { return e.first == event; }));
}

size_t FakeApp::count(const std::string& event) {
  std::lock_guard<std::mutex> g(mu_);
  return count_locked(event);
}

bool FakeApp::wait_for(const std::string& event, size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lk(mu_);
  // Counts past events too; false means the time ran out first.
  return cv_.wait_for(lk, limit, [&] { return count_locked(event) >= n; });
}

std::vector<std::pair<std::string, json>> FakeApp::events() {
  std::lock_guard<std::mutex> g(mu_);
  return events_;
}

std::vector<std::string> FakeApp::allowed() {
  std::lock_guard<std::mutex> g(mu_);
  return allowed_;
}

void FakeApp::on_emit(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> g(mu_);
  hook_ = std::move(hook);
}

FakeApp& fake_app() {
  // Never deleted, so the pointer in the slot stays valid until the process ends.
  static FakeApp* app = [] {
    auto* a = new FakeApp;
    app::APP_HANDLE.set(a);
    return a;
  }();
  return *app;
}

}  // namespace testing_support
