// Connections kept open: the requests of one command, and concurrent ones,
// reuse their connections; the time-out of an exchange costs no thread.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "books/books.hpp"
#include "http/http.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

using fake::FakeServer;
using fake::Reply;
using testing_support::ScopedEnv;

namespace {

size_t thread_count() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// The highlight sync asks the reading service for its notebook list, then
// for each book's highlights: 20 requests of one command to one service.
TEST(HttpConnections, TheRequestsOfOneCommandShareOneConnection) {
  FakeServer gateway;
  gateway.set_keep_alive(true);
  testing_support::TempHome home;
  ScopedEnv endpoint("VESKOS_ENDPOINT_WEREAD", gateway.url());
  ScopedEnv key("WEREAD_API_KEY", "k");
  testing_support::edit_config([&](config::AppConfig& c) { c.vault_dir = home.path() + "/Vault"; });
  json books = json::array();
  for (int i = 0; i < 19; ++i) books.push_back({{"bookId", "b" + std::to_string(i)}, {"sort", 1}});
  gateway.on("POST", "/", [&](const fake::RawRequest& r) {
    if (json::parse(r.body)["api_name"] == "/user/notebooks") return Reply::json(json{{"books", books}}.dump());
    return Reply::json(R"({"updated":[{"markText":"a line"}]})");
  });
  auto synced = books::weread_sync_highlights();
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ((*synced)["books"], 19);
  EXPECT_EQ(gateway.request_count(), 20u);
  EXPECT_EQ(gateway.connection_count(), 1u);
}

// Concurrent callers need a connection each, no more; while they wait for
// their answers the process holds no thread per request beyond the callers'.
TEST(HttpConnections, ConcurrentCallersUseAConnectionEachAndNoTimerThreads) {
  constexpr size_t kCallers = 8, kRounds = 5;
  // Before the server, so the server's threads end before these go.
  std::mutex mu;
  std::condition_variable cv;
  size_t waiting = 0;
  bool release = false;
  FakeServer s;
  s.set_keep_alive(true);
  s.on("*", "/", [&](const fake::RawRequest&) {
    std::unique_lock<std::mutex> l(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
    return Reply::json(R"({"ok":1})");
  });
  auto open_gate = [&](bool open) {
    std::lock_guard<std::mutex> g(mu);
    release = open;
    waiting = 0;
    cv.notify_all();
  };
  // The shared time-out watch and the library's own helpers start with a first exchange.
  open_gate(true);
  http::Request warm;
  warm.url = s.url() + "/warm";
  ASSERT_TRUE(http::perform(warm));
  open_gate(false);
  const size_t before = thread_count();
  std::vector<std::thread> callers;
  std::atomic<size_t> ok{0};
  for (size_t i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      for (size_t round = 0; round < kRounds; ++round) {
        http::Request req;
        req.url = s.url() + "/x";
        if (http::perform(req)) ++ok;
      }
    });
  }
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return waiting == kCallers; }));
  }
  // The callers and the fake's thread per connection; before, a time-out thread per request on top.
  EXPECT_LE(thread_count(), before + 2 * kCallers + 2);
  open_gate(true);
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok, kCallers * kRounds);
  EXPECT_LE(s.connection_count(), kCallers);
}

}  // namespace
