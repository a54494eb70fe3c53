#pragma once
// The native video run's interface: the work list, what is done with one
// link, and the run's answer. The run itself is built on the state, lock,
// progress and transcript files (run_state.hpp), the transcription client
// (anytocopy.hpp), the classifier (classify.hpp) and the card format
// (pipeline.hpp).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace video_run {

inline constexpr const char* kBusyRun =
    "另一条视频管道正在跑,本次跳过 —— 同时跑会把同一条链接提交两次,扣两次钱。";

struct Task {
  std::string url;
  std::string line;  // the link's trimmed source line; the link itself when taken from the state
};

enum class Plan { Reclassify, Resume, Submit };

struct RunOutcome {
  uint32_t ok = 0;
  uint32_t failed = 0;
  uint32_t skipped = 0;
  uint32_t duplicates = 0;
  std::vector<std::string> cards;
  std::optional<std::string> blocked;
  bool busy = false;
  json to_json() const {
    return json{{"ok", ok},       {"failed", failed},
                {"skipped", skipped}, {"duplicates", duplicates},
                {"cards", cards}, {"blocked", blocked ? json(*blocked) : json()},
                {"busy", busy}};
  }
};

using LogFn = std::function<void(const std::string&)>;

// Turns the new (and resumed, and retried) links of the links file into
// transcripts and seed cards; an error only when it fails before its work.
Result<RunOutcome> run(std::optional<uint32_t> limit, bool retry_failed, const std::vector<std::string>& retry_only,
                       const std::string& today, const LogFn& log);

}  // namespace video_run
