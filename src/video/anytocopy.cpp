/*
 * Turns a video link into a transcript through the anytocopy web API. submit() reads the
 * credentials, tidies the link and posts it, which yields a task id; wait() takes that id and
 * queries until the service reports an end or a limit is reached. Both run each request on a
 * joined worker thread, so they block their caller and a throwing request comes back as an error
 * value. Sending is kept apart from reading the answers, which works on status and body alone.
 * Since a submission is charged, its errors separate a request that never left from one that may
 * have arrived.
 */
#include "video/anytocopy.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "config/config.hpp"
#include "http/http.hpp"
#include "lib/endpoints.hpp"
#include "lib/utext.hpp"
#include "video/chars.hpp"
#include "video/pause.hpp"

namespace anytocopy {
namespace {

constexpr const char* kDefaultBase = "https://api.anytocopy.com/vip/open-api/v1";
// The main web domain (which the share-page domain ends with too) and the
// short-link host, whose links must reach the service untouched.
constexpr std::string_view kDouyinDomain = "douyin.com";
constexpr std::string_view kDouyinShortHost = "v.douyin.com";
// With the default pause, 60 polls of 4 s give the 240 s named in the timeout message; the time
// spent in the queries themselves comes on top.
constexpr int kMaxPolls = 60;
constexpr int kMaxInARow = 5;
constexpr int kPollSeconds = 4;

// Atomic because the test setter and a running wait() may be on different threads; wait() loads it
// anew before each pause.
std::atomic<long long> g_pause_ms{kPollSeconds * 1000};

// Encodes byte by byte in the form style, so a multi-byte character becomes several escapes: "a 中"
// gives "a+%E4%B8%AD". The loop variable must stay unsigned: a negative char would break both
// std::isalnum and the index into `hex`.
std::string form_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string ascii_upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The pointer leads into `obj`, so it is good only while that value lives unchanged. A missing key
// and a non-object both give null, which lets callers probe an answer of unknown shape without
// exceptions.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Runs `job` on a thread of its own and joins it; a job that throws is a
// crashed worker.
template <class T>
std::optional<T> on_worker(const std::function<T()>& job) {
  // An empty optional means that the job threw; an error the job returned itself arrives inside T.
  // Capturing by reference is sound only because the thread is joined before this frame ends.
  std::optional<T> result;
  std::thread t([&] {
    try {
      result = job();
    } catch (...) {
      result.reset();
    }
  });
  t.join();
  return result;
}

// Takes the first line of `content` up to its first '#', then up to the earliest sentence mark,
// and keeps at most 30 characters: "周末好去处！快来 #旅行" gives "周末好去处". When `content` yields nothing,
// the `title` member is used, and failing that an empty string.
std::string title_of(const json& data) {
  if (auto content = text_member(data, "content")) {
    std::string first = content->substr(0, content->find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    first = utext::trim(first);
    if (!first.empty()) {
      std::string cut = utext::trim(first.substr(0, first.find('#')));
      size_t stop = cut.size();
      // A mark that does not occur gives npos, the largest size_t, so the minimum ignores it and
      // `stop` ends at the earliest mark or the end of the text.
      for (std::string_view mark : {"。", "！", "？", "!", "?"}) stop = std::min(stop, cut.find(mark));
      cut = utext::trim(cut.substr(0, stop));
      // A line that opens with a hashtag or a sentence mark leaves nothing before it; the whole
      // first line then serves.
      if (cut.empty()) cut = first;
      std::string title = video_text::take_chars(cut, 30);
      if (!utext::is_blank(title)) return title;
    }
  }
  if (auto t = text_member(data, "title")) return utext::trim(*t);
  return "";
}

std::string text_of(const json& data) {
  std::vector<std::string> parts;
  if (auto content = text_member(data, "content"); content && !utext::is_blank(*content)) {
    parts.push_back("【标题文案】\n" + utext::trim(*content));
  }
  // The order is the priority: the first key with non-blank text wins and the others are ignored,
  // so the transcript is not repeated when an answer carries it under several keys.
  for (const char* key : {"textContent", "text", "transcript", "copywriting", "result"}) {
    if (auto t = text_member(data, key); t && !utext::is_blank(*t)) {
      parts.push_back("【视频文稿】\n" + utext::trim(*t));
      break;
    }
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\n\n" : "") + parts[i];
  return out;
}

using SubmitResult = tl::expected<std::string, SubmitError>;

// One exchange with the service: the address is built first (a failure
// there is `setup_error`), then the request is sent.
struct Exchange {
  std::optional<std::string> setup_error;
  tl::expected<http::Response, http::TransportError> result = tl::unexpected(http::TransportError{});
};

// The pairs travel in the address for POST as well as GET, while the credentials go only into
// headers and so stay out of the URL. Callers must look at `setup_error` first: when it is set,
// nothing was sent and `result` still holds its default error.
Exchange exchange(const char* method, const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& pairs, const Creds& c) {
  Exchange ex;
  auto url = build_url(path, pairs);
  if (!url) {
    ex.setup_error = url.error();
    return ex;
  }
  http::Request req;
  req.method = method;
  req.url = *url;
  req.headers = {{"X-API-Key", c.key}, {"X-API-Secret", c.secret}};
  req.client = http::client(std::chrono::seconds(30), true);
  // Every submission is charged: it never takes a connection the service may have just closed.
  req.new_connection = req.method == "POST";
  ex.result = http::perform(req);
  return ex;
}

// An answer that is not JSON (an error page, an empty body) in words a
// user can act on: the HTTP status, and the start of the body when it has
// one. "{what}不是合法 JSON(HTTP {status},内容为空)" or
// "{what}不是合法 JSON(HTTP {status})/ 原文:{first 200 characters}"
std::string not_json(const char* what, long status, const std::string& body) {
  const std::string head = std::string(what) + "不是合法 JSON(HTTP " + std::to_string(status);
  if (utext::is_blank(body)) return head + ",内容为空)";
  return head + ")/ 原文:" + video_text::take_chars(body, 200);
}

}  // namespace

// The HTTP status does not decide the outcome; it only enters the message for a body that is not
// JSON. A JSON refusal under an error status therefore still reaches the user in the service's own
// words.
Result<std::string> submit_answer(long status, const std::string& body) {
  auto answer = jsonx::parse(body);
  if (!answer) return Err(not_json("提交响应", status, body));
  if (auto id = parse_task_id(*answer)) return *id;
  return Err(rejection_reason(*answer, body));
}

Result<TaskState> query_answer(long status, const std::string& body) {
  auto answer = jsonx::parse(body);
  if (!answer) return Err(not_json("查询响应", status, body));
  return parse_query(*answer);
}

namespace {

SubmitResult submit_worker(const std::string& link, const Creds& c) {
  auto fail = [](std::string m) { return tl::unexpected(SubmitError{SubmitError::Kind::Failed, std::move(m)}); };
  auto ex = exchange("POST", "video/extract", {{"workUrl", link}, {"taskType", "TEXT"}}, c);
  if (ex.setup_error) return fail(*ex.setup_error);
  auto& r = ex.result;
  if (!r) {
    // A failure while reading the body means the service had already begun to answer, so it is
    // reported as Failed and not as Unreachable.
    if (r.error().during_body) return fail("读提交响应失败:" + r.error().message);
    // Only a request that never left can be told apart from one that may
    // have been received, and charged.
    if (http::never_sent(r.error())) {
      return tl::unexpected(SubmitError{SubmitError::Kind::Unreachable, "连不上 anytocopy:" + r.error().message});
    }
    return fail("提交转译任务失败(请求可能已到达):" + r.error().message);
  }
  auto id = submit_answer(r->status, http::decode_text(*r));
  if (!id) return fail(id.error());
  return *id;
}

Result<TaskState> query(const std::string& task_id, const Creds& c) {
  auto ex = exchange("GET", "video/query", {{"taskId", task_id}}, c);
  if (ex.setup_error) return Err(*ex.setup_error);
  auto& r = ex.result;
  if (!r) {
    if (r.error().during_body) return Err("读查询响应失败:" + r.error().message);
    return Err("查询转译任务失败:" + r.error().message);
  }
  return query_answer(r->status, http::decode_text(*r));
}

}  // namespace

std::string base_address() { return endpoints::base("ANYTOCOPY", kDefaultBase); }

void set_poll_pause_for_tests(std::chrono::milliseconds pause) { g_pause_ms = pause.count(); }

// Both values are trimmed before the test, so one made of white space alone counts as missing.
Result<Creds> creds() {
  const auto cfg = config::cfg();
  Creds c{utext::trim(cfg.anytocopy_api_key), utext::trim(cfg.anytocopy_api_secret)};
  if (c.key.empty() || c.secret.empty()) return Err(kNoCreds);
  return c;
}

Result<std::string> build_url(const std::string& path, const std::vector<std::pair<std::string, std::string>>& pairs) {
  const std::string text = base_address() + "/" + path;
  auto parts = http::parse_url(text);
  if (!parts || parts->host.empty()) return Err("拼 URL 失败:not an absolute URL: " + text);
  std::string out = http::join_url(*parts);
  // The first separator depends on whether the joined address already has a query: "…/video/query"
  // with taskId 42 becomes "…/video/query?taskId=42", and further pairs follow with '&'.
  char sep = out.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : pairs) {
    out += sep + form_encode(name) + "=" + form_encode(value);
    sep = '&';
  }
  return out;
}

std::string normalize_work_url(const std::string& link) {
  auto u = http::parse_url(link);
  if (!u || u->host.empty()) return link;
  std::string h = u->host;
  for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!ends_with(h, kDouyinDomain) || h == kDouyinShortHost) return link;
  // Only a '?' before the '#' starts a query; one inside the fragment does not count.
  const size_t hash = link.find('#');
  const bool has_query = link.substr(0, hash).find('?') != std::string::npos;
  if (u->path.find("/video/") == std::string::npos || !has_query) return link;
  u->query.reset();
  u->fragment.reset();
  u->host = h;
  return http::join_url(*u);
}

// Accepts an id sent as a number or as text: 123 and " 123 " both give "123". Blank text and other
// JSON types give none, which lets parse_task_id go on to its next candidate.
std::optional<std::string> parse_task_id_scalar(const json& v) {
  if (v.is_number()) return v.dump();
  if (v.is_string()) {
    std::string t = utext::trim(v.get<std::string>());
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

// Tries `data` itself as the id, then `data.taskId`, then `data.id`; a blank or null `taskId` does
// not stop the search.
std::optional<std::string> parse_task_id(const json& answer) {
  const json* data = member(answer, "data");
  if (!data) return std::nullopt;
  if (auto id = parse_task_id_scalar(*data)) return id;
  if (!data->is_object()) return std::nullopt;
  if (const json* t = member(*data, "taskId"); t) {
    if (auto id = parse_task_id_scalar(*t)) return id;
  }
  if (const json* t = member(*data, "id"); t) return parse_task_id_scalar(*t);
  return std::nullopt;
}

std::string rejection_reason(const json& answer, const std::string& body) {
  if (auto msg = text_member(answer, "msg")) {
    std::string m = utext::trim(*msg);
    if (!m.empty()) return m;
  }
  return "提交没拿到 taskId,原文:" + video_text::take_chars(body, 300);
}

// The meaning of the second field follows the kind: the transcript for Done, the service's reason
// for Failed, and for Unknown the status as received or a note on what was absent. An answer
// without a usable status is Unknown rather than an error, so wait() polls again before giving up.
TaskState parse_query(const json& answer) {
  const json* data = member(answer, "data");
  if (!data) return {TaskState::Kind::Unknown, "响应里没有 data", ""};
  std::string status = utext::trim(text_member(*data, "status").value_or(""));
  if (status.empty()) return {TaskState::Kind::Unknown, "(空状态)", ""};
  const std::string up = ascii_upper(status);
  if (up == "PROCESSING" || up == "WAITING") return {TaskState::Kind::Running, "", ""};
  if (up == "SUCCESS") return {TaskState::Kind::Done, text_of(*data), title_of(*data)};
  if (up == "FAILED" || up == "FAILURE") {
    return {TaskState::Kind::Failed, text_member(*data, "errorMessage").value_or("任务执行失败"), ""};
  }
  return {TaskState::Kind::Unknown, status, ""};
}

// The two layers of the worker's result differ: an empty optional is a crashed worker, reported as
// Failed because the request may already have gone out, while an inner error keeps the kind
// submit_worker chose.
tl::expected<std::string, SubmitError> submit(const std::string& link) {
  auto c = creds();
  if (!c) return tl::unexpected(SubmitError{SubmitError::Kind::Failed, c.error()});
  const std::string work_url = normalize_work_url(link);
  const Creds copy = *c;
  auto r = on_worker<SubmitResult>([work_url, copy] { return submit_worker(work_url, copy); });
  if (!r) return tl::unexpected(SubmitError{SubmitError::Kind::Failed, kCrashed});
  return *r;
}

// The flag in WaitError is true where the service gave no final answer (repeated failures, unknown
// states, timeout), and those messages carry the task id. It is false once the task has ended,
// either failed or done without text.
tl::expected<std::pair<std::string, std::string>, WaitError> wait(const std::string& task_id, const LogFn& log) {
  int unknown_in_row = 0, failed_in_row = 0;
  for (int poll = 0; poll < kMaxPolls; ++poll) {
    Result<TaskState> outcome = Err("");
    // Credentials are read again for each poll. Missing ones count as a failed query, like a
    // transport error or a crashed worker, so the wait goes on until five have been counted.
    if (auto c = creds(); !c) {
      outcome = Err(c.error());
    } else {
      const Creds copy = *c;
      auto r = on_worker<Result<TaskState>>([task_id, copy] { return query(task_id, copy); });
      outcome = r ? *r : Err(kCrashed);
    }
    if (!outcome) {
      ++failed_in_row;
      log("[anytocopy] 查询没打通(第 " + std::to_string(failed_in_row) + " 次连续)task=" + task_id + ":" +
          outcome.error());
      if (failed_in_row >= kMaxInARow) {
        return tl::unexpected(WaitError{true, "连续 " + std::to_string(failed_in_row) + " 次查不到转译进度:" +
                                                  outcome.error() + "。task=" + task_id});
      }
    } else {
      const TaskState& st = *outcome;
      switch (st.kind) {
        case TaskState::Kind::Unknown:
          ++unknown_in_row;
          log("[anytocopy] 未知状态 " + st.text + "(第 " + std::to_string(unknown_in_row) + " 次连续)task=" + task_id);
          if (unknown_in_row >= kMaxInARow) {
            return tl::unexpected(WaitError{true, "转译任务连续 " + std::to_string(unknown_in_row) + " 次返回未知状态「" +
                                                      st.text + "」—— 可能是 anytocopy 改了接口。task=" + task_id});
          }
          break;
        case TaskState::Kind::Running:
          // A Running answer shows that the service is reachable and its status understood, so
          // both counts start again from zero.
          unknown_in_row = failed_in_row = 0;
          break;
        case TaskState::Kind::Done:
          if (utext::is_blank(st.text)) return tl::unexpected(WaitError{false, "转译完成但没有提取到任何文本"});
          return std::make_pair(st.title, st.text);
        case TaskState::Kind::Failed:
          return tl::unexpected(WaitError{false, st.text});
      }
    }
    // The pause follows each inconclusive poll, so the first query goes out at once and a finished
    // task is returned without a further delay.
    std::this_thread::sleep_for(video_pause::effective(std::chrono::milliseconds(g_pause_ms.load())));
  }
  return tl::unexpected(WaitError{true, "转译超时(等了约 " + std::to_string(kMaxPolls * kPollSeconds) +
                                            " 秒仍未完成)。task=" + task_id});
}

}  // namespace anytocopy
