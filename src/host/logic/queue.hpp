#pragma once
// Hand-over from worker threads to the GTK main thread, and the per-page
// inbox of channel messages and events. Both keep at most one wake-up of the
// main thread pending, so a burst of messages costs one main-loop turn per
// batch, and both keep the order in which things were sent.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace bridge {

class MainQueue {
 public:
  // `wake` is called from the posting thread when the queue needs a drain.
  explicit MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  void post(std::function<void()> job);
  // Runs every job queued so far, in order (main thread). Returns how many.
  size_t drain();

 private:
  std::function<void()> wake_;
  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  bool pending_ = false;
};

// What one page gets besides command answers: messages of the channels it
// created and the application events it listens to. They wait here until
// the page's fetch takes them, all at once, in the order they came.
class Inbox {
 public:
  using Fetch = std::function<void(std::string batch)>;  // batch: JSON array text
  // `request_flush` is called (from any thread) when a waiting fetch can be
  // answered; the owner then calls flush() on the main thread.
  explicit Inbox(std::function<void()> request_flush) : request_flush_(std::move(request_flush)) {}

  uint64_t generation() const;
  // A new document replaced the page: its channels, listeners and queued
  // messages belong to the old one and are dropped (main thread).
  void new_page();

  // Any thread. Messages for an older page generation are dropped.
  void push_channel(uint64_t generation, uint64_t channel, const std::string& message_json);
  // Any thread; queued only while the page listens to `event`.
  void push_event(const std::string& event, const std::string& payload_json);

  int listen(const std::string& event);
  bool unlisten(const std::string& event, int id);
  bool listens(const std::string& event) const;

  void fetch(Fetch f);  // main thread
  void flush();         // main thread
  size_t queued() const;

 private:
  void push(std::string item);
  std::string take_batch();  // mu_ held

  std::function<void()> request_flush_;
  mutable std::mutex mu_;
  uint64_t generation_ = 1;
  std::vector<std::string> items_;
  Fetch waiting_;
  bool flush_pending_ = false;
  std::map<std::string, std::set<int>> listeners_;
  int next_listener_ = 1;
};

}  // namespace bridge
