#pragma once
// Automatic research: every classified "tool" screenshot with a caption and
// an image but no plan yet is researched in one background batch, one item
// after another, through the same engines as research_one. Progress lives in
// process-wide counters that get_auto_research_status reports.
#include <cstddef>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace research {

struct AutoResearchStatus {
  bool running = false;
  size_t total = 0, done = 0, failed = 0;
  json to_json() const;
};
AutoResearchStatus get_auto_research_status();

// One queued screenshot: its identifier, trimmed caption and image.
struct AutoItem {
  std::string uuid, caption, path;
};

// Collects the batch and starts its worker; answers how many were handed to
// a new worker (0 when nothing waits or a batch is already running). Fails
// with the missing-key signal of the research engine before queuing
// anything.
Result<size_t> auto_research_all();

// The worker's body: researches every item in order, writes each plan,
// counts, logs, lowers the running flag and tells the notification script.
void run_auto_batch(const std::vector<AutoItem>& queue);

// The one place the background worker starts (a detached thread: the batch
// outlives the command that started it). False with the reason when no
// thread could be started.
bool start_auto_worker(std::vector<AutoItem> queue, std::string& why);

}  // namespace research
