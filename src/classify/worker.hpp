#pragma once
// The native classification run's worker threads and what they share: the
// work queue, the result channel back to the run, the process-wide cancel
// flag, and the rule that records one result in the cache.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "classify/records.hpp"

namespace classify {

// Set by cancel_classify, cleared when a native run starts; every worker of
// every native run stops after the item in hand while it is set.
extern std::atomic<bool> CLASSIFY_CANCEL;

// Many workers send, the run receives; receiving ends once every sender has
// said it is done and nothing is left.
class ResultChannel {
 public:
  explicit ResultChannel(size_t senders) : senders_(senders) {}
  void send(ClassifyItemOut r);
  void sender_done();
  std::optional<ClassifyItemOut> recv();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ClassifyItemOut> items_;
  size_t senders_;
};

// What one run's workers share.
struct WorkerShared {
  std::mutex queue_mu;
  std::deque<ClassifyItemIn> queue;
  std::string model;
  ResultChannel* results = nullptr;
};

// One worker: takes items until the queue is empty or the run is
// cancelled, classifies each, records it and hands it to the run. Never
// throws; always tells the channel it is done.
void classify_worker(WorkerShared& shared);

// Records a result in classifications.json (a locked read-modify-write, so
// other writers' keys and entries survive); a failure gets the next attempt
// number and the log line "{tag} {id} FAILED (attempt {}): {error}".
void record_run_result(const ClassifyItemOut& result, const std::string& tag);

// Some("text") with quotes, backslashes and control characters escaped, or None.
std::string debug_form(const std::optional<std::string>& s);


}  // namespace classify
