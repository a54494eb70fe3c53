/*
 * Supplies the windowless defaults of the application handle and keeps the process-wide handle in
 * one atomic pointer that the slot reads and fills.
 */
#include "app/app_handle.hpp"

#include <atomic>

namespace app {

bool AppHandle::has_window(const std::string&) { return false; }
Status AppHandle::build_window(const WindowRequest& req) { return Err("no window " + req.label + ": this run has no windows"); }
void AppHandle::reshow_window(const std::string&) {}

static std::atomic<AppHandle*> g_handle{nullptr};

bool AppHandleSlot::set(AppHandle* h) {
  AppHandle* expected = nullptr;
  // Succeeds only while the pointer is null, so the first handle stored stays.
  return g_handle.compare_exchange_strong(expected, h);
}
AppHandle* AppHandleSlot::get() const { return g_handle.load(); }

AppHandleSlot APP_HANDLE;

}  // namespace app
