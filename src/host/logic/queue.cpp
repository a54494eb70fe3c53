/*
 * Hands work between threads in two ways: MainQueue runs posted jobs in order when drained, and
 * Inbox gathers JSON items and gives them to a page's fetch as one array. Each guards its state
 * with a mutex and makes its callbacks after releasing it, so a callback may call back in. A
 * pending flag lets many posts or pushes share one wake-up.
 */
#include "host/logic/queue.hpp"

#include "lib/json.hpp"

namespace bridge {

void MainQueue::post(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    jobs_.push_back(std::move(job));
    // Only the first post since the last drain wakes the loop; later ones are taken by that same
    // drain.
    if (!pending_) pending_ = wake = true;
  }
  if (wake) wake_();
}

size_t MainQueue::drain() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Jobs run from this local queue without the lock, so a job may post another, which waits for
    // the next drain and asks for its own wake-up.
    jobs.swap(jobs_);
    pending_ = false;
  }
  for (auto& j : jobs) j();
  return jobs.size();
}

uint64_t Inbox::generation() const {
  std::lock_guard<std::mutex> g(mu_);
  return generation_;
}

void Inbox::new_page() {
  Fetch old;
  {
    std::lock_guard<std::mutex> g(mu_);
    ++generation_;
    items_.clear();
    listeners_.clear();
    old = std::move(waiting_);
    waiting_ = nullptr;
  }
  // `old` is released here, on the main thread: the page it answered is gone.
}

void Inbox::push(std::string item) {
  // mu_ held by the caller
  items_.push_back(std::move(item));
}

void Inbox::push_channel(uint64_t generation, uint64_t channel, const std::string& message_json) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Compared under the lock that new_page holds while clearing, so a late message for the old
    // page cannot land in the new page's queue.
    if (generation != generation_) return;
    // The message is pasted in unchanged and must already be valid JSON: channel 7 with "hi" in
    // quotes gives {"c":7,"m":"hi"}.
    push("{\"c\":" + std::to_string(channel) + ",\"m\":" + message_json + "}");
    // With no fetch waiting no flush is needed, since the next fetch takes the queued items
    // itself.
    if (waiting_ && !flush_pending_) flush_pending_ = wake = true;
  }
  if (wake) request_flush_();
}

void Inbox::push_event(const std::string& event, const std::string& payload_json) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = listeners_.find(event);
    // An event nobody listens to is dropped, not kept for a later listener; the set may be empty
    // after unlisten.
    if (it == listeners_.end() || it->second.empty()) return;
    push("{\"e\":" + jsonx::compact(json(event)) + ",\"p\":" + payload_json + "}");
    if (waiting_ && !flush_pending_) flush_pending_ = wake = true;
  }
  if (wake) request_flush_();
}

int Inbox::listen(const std::string& event) {
  std::lock_guard<std::mutex> g(mu_);
  int id = next_listener_++;
  listeners_[event].insert(id);
  return id;
}

bool Inbox::unlisten(const std::string& event, int id) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return false;
  return it->second.erase(id) > 0;
}

bool Inbox::listens(const std::string& event) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = listeners_.find(event);
  return it != listeners_.end() && !it->second.empty();
}

// The caller holds mu_. Empties the queue into one JSON array, reserving room for two brackets and
// a comma for each item.
std::string Inbox::take_batch() {
  size_t n = 2;
  for (const auto& s : items_) n += s.size() + 1;
  std::string out;
  out.reserve(n);
  out += '[';
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i) out += ',';
    out += items_[i];
  }
  out += ']';
  items_.clear();
  return out;
}

void Inbox::fetch(Fetch f) {
  std::string batch;
  Fetch old;
  bool now = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (items_.empty()) {
      old = std::move(waiting_);  // a page has one fetch open at a time; an older one gets an empty batch
      waiting_ = std::move(f);
    } else {
      batch = take_batch();
      now = true;
    }
  }
  if (old) old("[]");
  if (now) f(std::move(batch));
}

void Inbox::flush() {
  Fetch f;
  std::string batch;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Cleared even when there is nothing to deliver, or later pushes would never ask for a flush
    // again.
    flush_pending_ = false;
    if (!waiting_ || items_.empty()) return;
    f = std::move(waiting_);
    // A moved-from std::function is in an unspecified state, so it is emptied explicitly for the
    // tests of waiting_.
    waiting_ = nullptr;
    batch = take_batch();
  }
  f(std::move(batch));
}

size_t Inbox::queued() const {
  std::lock_guard<std::mutex> g(mu_);
  return items_.size();
}

}  // namespace bridge
