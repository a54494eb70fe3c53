#pragma once
// The correction log, feedback.jsonl: one line per hand correction of a
// screenshot's cluster, appended and never rewritten, so the system can tell
// which clusters the classifier gets wrong.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "lib/record.hpp"

namespace feedback {

struct FeedbackEvent {
  std::string uuid;
  std::optional<std::string> from;  // none: the screenshot had no cluster
  std::string to;
  std::string source;               // "manual" or "review"
  std::optional<std::string> engine;
  std::string ts;

  static FeedbackEvent read_record(rec::In& in);
  json to_json() const;  // "from" as null when absent, "engine" left out
};

struct FeedbackSummary {
  uint64_t total = 0;
  std::vector<std::pair<std::string, uint64_t>> top_moves;
  std::optional<std::string> worst_source_cluster;

  json to_json() const;
};

std::string feedback_path();

// The configured classification engine: "{kind}:{model}", or
// "anthropic:haiku" for the official route.
std::string engine_label();

// Appends one correction unless `from` equals `to`. Never reports a failure:
// the caller's own change stands whether or not the line was written.
void record(const std::string& uuid, const std::optional<std::string>& from, const std::string& to,
            const std::string& source);

// Counts the readable lines of the log; unreadable lines are left out and a
// missing or unreadable file gives the empty summary.
FeedbackSummary summarize();

}  // namespace feedback
