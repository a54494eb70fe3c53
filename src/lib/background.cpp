/*
 * Runs jobs on detached threads and tracks them by one mutex-guarded count: start raises it,
 * finished lowers it and wakes wait_idle, which sleeps until it is zero.
 */
#include "lib/background.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "lib/log.hpp"

namespace bg {
namespace {
// Never destroyed: a job may still be finishing while the process exits.
struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
};
Registry& reg() {
  static Registry* r = new Registry;
  return *r;
}

void finished() {
  std::lock_guard<std::mutex> g(reg().mu);
  --reg().running;
  reg().cv.notify_all();
}
}  // namespace

Status start(const std::string& tag, std::function<void()> job) {
  {
    // Raised before the thread exists: if the thread counted itself, a wait_idle right after start
    // could see zero and return early.
    std::lock_guard<std::mutex> g(reg().mu);
    ++reg().running;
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
    // No thread will lower the count, so it is taken back here; otherwise wait_idle would block
    // forever.
    finished();
    return Err(e.what());
  }
  return {};
}

void wait_idle() {
  std::unique_lock<std::mutex> g(reg().mu);
  reg().cv.wait(g, [] { return reg().running == 0; });
}

int running() {
  std::lock_guard<std::mutex> g(reg().mu);
  return reg().running;
}

}  // namespace bg
