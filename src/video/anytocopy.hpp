#pragma once
// Client of the paid transcription service: submit a share link as a text
// task, then poll it until it ends. Every submission is charged, so the
// client keeps apart a request that never reached the service
// (Unreachable) from one that may have (Failed), and a wait that gave up
// without the service's final word (resumable) from a task that really ended.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace anytocopy {

inline constexpr const char* kNoCreds =
    "没有 anytocopy 凭据 —— 设置 › 应用管理 › 视频收件箱 里填 API Key 与 Secret";
inline constexpr const char* kCrashed = "http 线程崩溃";

// The API base (scheme, host and "/vip/open-api/v1"), as overridden by
// VESKOS_ENDPOINT_ANYTOCOPY.
std::string base_address();

struct Creds {
  std::string key;
  std::string secret;
};
// From the settings, trimmed, read anew at every use.
Result<Creds> creds();

struct SubmitError {
  enum class Kind { Unreachable, Failed };
  Kind kind;
  std::string message;
};

struct WaitError {
  bool resumable = false;
  std::string message;
};

struct TaskState {
  enum class Kind { Running, Unknown, Done, Failed };
  Kind kind = Kind::Unknown;
  std::string text;   // Unknown: what was sent; Done: the transcript; Failed: the reason
  std::string title;  // Done only
};

// "{base}/{path}" with the pairs appended as form-encoded query pairs;
// error "拼 URL 失败:{}".
Result<std::string> build_url(const std::string& path, const std::vector<std::pair<std::string, std::string>>& pairs);
// Douyin video pages lose their tracking query and fragment; everything
// else is returned exactly as given.
std::string normalize_work_url(const std::string& link);
std::optional<std::string> parse_task_id_scalar(const json& v);
std::optional<std::string> parse_task_id(const json& answer);
std::string rejection_reason(const json& answer, const std::string& body);
TaskState parse_query(const json& answer);
// The service's answers as text, with their HTTP status: a submission's
// task id or why there is none, and a query's task state; a text that is
// not JSON fails with the status and the text's start.
Result<std::string> submit_answer(long status, const std::string& body);
Result<TaskState> query_answer(long status, const std::string& body);

tl::expected<std::string, SubmitError> submit(const std::string& link);

using LogFn = std::function<void(const std::string&)>;
// The finished task's (title, text).
tl::expected<std::pair<std::string, std::string>, WaitError> wait(const std::string& task_id, const LogFn& log);

// Tests shorten the pause between polls (4 s in use).
void set_poll_pause_for_tests(std::chrono::milliseconds pause);

}  // namespace anytocopy
