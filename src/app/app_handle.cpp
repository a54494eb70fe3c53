#include "app/app_handle.hpp"

#include <atomic>

namespace app {

static std::atomic<AppHandle*> g_handle{nullptr};

bool AppHandleSlot::set(AppHandle* h) {
  AppHandle* expected = nullptr;
  return g_handle.compare_exchange_strong(expected, h);
}
AppHandle* AppHandleSlot::get() const { return g_handle.load(); }

AppHandleSlot APP_HANDLE;

}  // namespace app
