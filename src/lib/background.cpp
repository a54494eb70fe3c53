#include "lib/background.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "lib/log.hpp"

namespace bg {
namespace {
std::mutex g_mu;
std::condition_variable g_cv;
int g_running = 0;

void finished() {
  std::lock_guard<std::mutex> g(g_mu);
  --g_running;
  g_cv.notify_all();
}
}  // namespace

Status start(const std::string& tag, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    ++g_running;
  }
  try {
    std::thread([tag, job = std::move(job)] {
      try {
        job();
      } catch (const std::exception& e) {
        debug_log("[" + tag + "] stopped: " + e.what());
      } catch (...) {
        debug_log("[" + tag + "] stopped");
      }
      finished();
    }).detach();
  } catch (const std::system_error& e) {
    finished();
    return Err(e.what());
  }
  return {};
}

void wait_idle() {
  std::unique_lock<std::mutex> g(g_mu);
  g_cv.wait(g, [] { return g_running == 0; });
}

int running() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_running;
}

}  // namespace bg
