#pragma once
// The streaming classification run: answers cached results at once,
// classifies the rest with the configured engine (native worker threads or
// the classify_batch.py script), streams every result over the page's
// channel, and hands what is ready for filing to the vault writer.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "classify/records.hpp"
#include "commands/dispatcher.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "vault/actions.hpp"

namespace classify {

// One message of a run on its channel; all four keys always present.
struct ClassifyProgress {
  std::string kind;  // "replay", "progress", "done", "cancelled", "error"
  std::optional<ClassifyItemOut> result;
  std::optional<std::vector<ClassifyItemOut>> results;
  std::optional<std::string> message;
  json to_json() const;
};

// Which requested items are answered from the cache and which are
// classified (again), both in request order.
struct Partition {
  std::vector<ClassifyItemOut> replay;
  std::vector<ClassifyItemIn> queue;
};
Partition partition_items(const std::vector<ClassifyItemIn>& items, const json& cache);

// The accept actions for the vault writer: one per distinct identifier
// (the later path wins) whose entry has a category with a drawer, a
// non-empty caption and no error text.
std::vector<vault::ActionIn> handoff_actions(const std::vector<ClassifyItemIn>& items, const json& cache);

// Worker threads for `queued` items: the concurrency setting counted as 1
// to 8, never more than the items.
size_t worker_count(size_t queued, unsigned concurrency);

// Starts one worker thread; false when it could not be started.
using ThreadStarter = std::function<bool(std::function<void()>)>;

// The whole run; null, or the error when the script engine cannot be
// started or fed.
Result<json> classify_batch_stream(const std::vector<ClassifyItemIn>& items, const std::string& model,
                                   cmd::ChannelSender& out);

// The native engine on `queue`, starting its workers through `start`;
// answers the number of results received.
uint64_t run_native(std::vector<ClassifyItemIn> queue, const std::string& model, unsigned concurrency,
                    cmd::ChannelSender& out, const ThreadStarter& start);

void cancel_classify();

void register_stream_commands(cmd::Table& t);

}  // namespace classify
