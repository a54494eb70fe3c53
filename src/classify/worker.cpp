/*
 * Each worker thread pulls an item, asks the provider, writes the answer to the cache and passes
 * it through the channel to the run. The queue and the channel have separate mutexes, and neither
 * is held during the slow provider call. The channel counts its senders down to zero, which is how
 * the receiver learns that nothing more will come.
 */
#include "classify/worker.hpp"

#include <sys/stat.h>

#include "classify/cache.hpp"
#include "lib/log.hpp"
#include "lib/record.hpp"
#include "providers/providers.hpp"
#include "providers/text.hpp"

namespace classify {
using providers::text::first_chars;

std::atomic<bool> CLASSIFY_CANCEL{false};

void ResultChannel::send(ClassifyItemOut r) {
  {
    std::lock_guard<std::mutex> g(mu_);
    items_.push_back(std::move(r));
  }
  cv_.notify_one();
}

void ResultChannel::sender_done() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (senders_ > 0) --senders_;
  }
  // The receiver may be asleep on an empty queue, so the last sender has to wake it even though no
  // item arrived.
  cv_.notify_all();
}

std::optional<ClassifyItemOut> ResultChannel::recv() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return !items_.empty() || senders_ == 0; });
  // Tested before the sender count matters: results still queued are delivered even after every
  // sender is done.
  if (items_.empty()) return std::nullopt;
  ClassifyItemOut r = std::move(items_.front());
  items_.pop_front();
  return r;
}

std::string debug_form(const std::optional<std::string>& s) {
  return s ? "Some(" + rec::debug_quote(*s) + ")" : "None";
}

void record_run_result(const ClassifyItemOut& result, const std::string& tag) {
  std::optional<uint64_t> attempt;
  // The attempt number comes from the entry as it is in the file now, so a
  // concurrent run or a cleared entry is counted right.
  auto saved = update_classify_cache([&](json& cache) {
    attempt = record_result(cache, result);
    return true;
  });
  if (attempt)
    debug_log(tag + " " + first_chars(result.uuid, 8) + " FAILED (attempt " + std::to_string(*attempt) +
              "): " + debug_form(result.error));
  // A failed save is only logged, so the result still reaches the view.
  if (!saved) debug_log(tag + " cache not saved: " + saved.error());
}

static std::optional<ClassifyItemIn> take(WorkerShared& s) {
  // One lock covers the test and the removal; otherwise two workers could both see the last item
  // and take it.
  std::lock_guard<std::mutex> g(s.queue_mu);
  if (s.queue.empty()) return std::nullopt;
  ClassifyItemIn item = std::move(s.queue.front());
  s.queue.pop_front();
  return item;
}

static json classify_item(const ClassifyItemIn& item, const std::string& model) {
  struct stat st;
  // Answered without a provider call, but recorded as a failed attempt like any other error.
  if (::stat(item.path.c_str(), &st) != 0) return error_record(item.uuid, "file not found");
  return providers::classify_dispatch(item.uuid, item.path, model);
}

void classify_worker(WorkerShared& shared) {
  // An exception leaving a thread's function terminates the process, and it would skip the
  // sender_done below that recv depends on.
  try {
    while (!CLASSIFY_CANCEL.load()) {
      auto item = take(shared);
      if (!item) break;
      auto result = ClassifyItemOut::from_json(classify_item(*item, shared.model));
      // An answer that is no result record is dropped: nothing to record or show.
      if (!result) continue;
      // Recorded before it is sent, because the run reads the cache again once the last result has
      // arrived.
      record_run_result(*result, "[classify:native]");
      shared.results->send(std::move(*result));
    }
  } catch (const std::exception& e) {
    debug_log(std::string("[classify:native] worker stopped: ") + e.what());
  } catch (...) {
    debug_log("[classify:native] worker stopped");
  }
  shared.results->sender_done();
}

}  // namespace classify
