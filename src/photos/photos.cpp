/*
 * Answers authorisation queries and lists or counts recent screenshots, asking the bridge library
 * first and, for all but counting, the helper process when the library fails. Answers are parsed
 * as JSON, and error texts steer the route: a leading "error:" sends a status query to the helper,
 * the word "dylib" does so for a listing. A listing returns after a local pass, while a background
 * fill guarded by WARMING may fetch the rest.
 */
#include "photos/photos.hpp"

#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "config/config.hpp"
#include "lib/background.hpp"
#include "lib/log.hpp"
#include "photos/dylib.hpp"
#include "providers/text.hpp"
#include "lib/utext.hpp"

namespace photos {

// Raised by the listing that starts a fill and lowered by warm, or by that listing when no thread
// starts. An exit that left it raised would block later fills.
std::atomic<bool> WARMING{false};

AuthOut AuthOut::read_record(rec::In& in) {
  static const std::vector<rec::Field<AuthOut>> fields = {rec::field_required("status", &AuthOut::status)};
  return rec::read_struct(in, "AuthOut", fields);
}

json AuthOut::to_json() const { return json{{"status", status}}; }

static void log_fallback(const std::string& why) { debug_log("[photos] dylib 不可用,回落 helper:" + why); }

// ---- authorisation --------------------------------------------------------

std::string auth_status_native() {
  // Each failure below is returned with a leading "error:", which is what makes auth_status turn
  // to the helper.
  auto lib = dylib::get();
  if (!lib) return "error: " + lib.error();
  auto text = dylib::take((*lib)->pk_free, (*lib)->pk_auth_status());
  if (!text) return "error: " + text.error();
  auto a = rec::from_text<AuthOut>(*text);
  if (!a) return "error: dylib 输出非法 JSON:" + *text;
  return a->status;
}

// Standard output is tried before the exit status, so a helper that printed a valid answer is
// believed even if it exited with a failure. Otherwise the cause is built from the exit and up to
// 200 characters of standard error, as in "error: auth-status exit signal: 9 (SIGKILL)".
std::string parse_auth(const HelperOutput& out, const std::string& name) {
  if (auto a = rec::from_text<AuthOut>(out.out)) return a->status;
  const std::string head = providers::text::first_chars(utext::utf8_lossy(out.err), 200);
  const std::string detail = utext::is_blank(head) ? "" : ":" + head;
  return "error: " + name + " exit " + out.status_text() + detail;
}

std::string auth_status() {
  std::string s = auth_status_native();
  // The status is a text by design (the page shows it): a failed query is
  // the one that begins "error:", and the helper is asked instead.
  if (s.rfind("error:", 0) != 0) return s;
  log_fallback(s);
  auto path = helper_path();
  if (!path) return "unavailable";
  auto r = run_helper(*path, {"auth-status"}, helper_timeouts().auth_status);
  // Matched on its words, as the status rules are written: a helper that
  // could not be started ("spawn ...") leaves the library unavailable.
  if (!r) return r.error().rfind("spawn", 0) == 0 ? "unavailable" : "error: " + r.error();
  return parse_auth(*r, "auth-status");
}

// A failed load, a null answer and an unreadable answer all lead on to the helper. Unlike in
// auth_status, a helper that cannot be started gives an "error: " text here; "unavailable" means
// only that it was not found.
std::string request_auth() {
  auto lib = dylib::get();
  // The load error is wrapped as a text result so that one test below covers both a failed load
  // and a null answer.
  auto text = lib ? dylib::take((*lib)->pk_free, (*lib)->pk_request_auth()) : Result<std::string>(Err(lib.error()));
  if (!text) {
    log_fallback(text.error());
  } else if (auto a = rec::from_text<AuthOut>(*text)) {
    return a->status;
  } else {
    debug_log("[photos] dylib request-auth 输出非法,回落 helper:" + *text);
  }
  auto path = helper_path();
  if (!path) return "unavailable";
  auto r = run_helper(*path, {"request-auth"}, helper_timeouts().request_auth);
  if (!r) return "error: " + r.error();
  return parse_auth(*r, "request-auth");
}

// ---- listing --------------------------------------------------------------

static size_t missing_count(const std::vector<json>& items) {
  // Only a literal true counts; an item without the member is taken as present.
  size_t n = 0;
  for (const auto& it : items)
    if (it.is_object() && it.value("ismissing", json()) == json(true)) ++n;
  return n;
}

// A member read as an unsigned integer, or absent.
static std::optional<uint64_t> uint_member(const json& o, const char* key) {
  // A signed 5 gives 5, while -1, 3.0 and "5" are all treated as absent.
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  const int64_t v = it->get<int64_t>();
  return v >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(v)) : std::nullopt;
}

static bool is_truncation(const json& v) {
  // The bridge ends its array with such a record when the budget ran out before all items were
  // handled.
  return v.is_object() && v.contains("__truncated") && v["__truncated"] == json(true);
}

// The bridge's answer, parsed and checked for an error object.
static Result<json> bridge_answer(uint32_t days, bool allow_network, double budget) {
  auto text = dylib::list(days, photos_cache_dir(), allow_network, budget);
  if (!text) return Err(text.error());
  auto v = rec::from_text<json>(*text);
  if (!v) return Err("dylib 输出不是合法 JSON:" + v.error());
  // Checked before the callers ask for an array, so the user gets the message and not a complaint
  // about the shape. An object without an error text passes through, hence their own array checks.
  if (auto msg = dylib_error(*v)) return Err(*msg);
  return std::move(*v);
}

Result<std::vector<json>> list_native_inner(uint32_t days, bool allow_network, double budget_seconds) {
  auto v = bridge_answer(days, allow_network, budget_seconds);
  if (!v) return Err(v.error());
  if (!v->is_array()) return Err("dylib 输出不是数组");
  std::vector<json> items(v->begin(), v->end());
  // Only the last element can be the record. It is taken off so that callers see screenshots
  // alone; running out of budget is logged, not treated as a failure.
  if (!items.empty() && is_truncation(items.back())) {
    // The numbers serve the log line only, so a missing one may read as 0.
    const uint64_t done = uint_member(items.back(), "__done").value_or(0);
    const uint64_t total = uint_member(items.back(), "__total").value_or(0);
    items.pop_back();
    debug_log("[photos] 取图预算用尽:" + std::to_string(done) + "/" + std::to_string(total) +
              " 张。已导出的留在缓存,再扫一次会接着往下");
  }
  return items;
}

void emit_photos_warmed() {
  app::AppHandle* h = app::APP_HANDLE.get();
  if (!h) return;
  h->emit("photos:warmed", json(nullptr));
}

// The background fill: downloads allowed, a long budget; what it leaves
// behind is the originals in the cache, a log line and the event.
static void warm(uint32_t days) {
  auto r = list_native_inner(days, true, 480.0);
  if (r) debug_log("[photos] 回源完成,仍缺 " + std::to_string(missing_count(*r)) + " 张");
  else debug_log("[photos] 回源失败:" + r.error());
  // Lowered before the event goes out, so that a listing made in answer to it can start another
  // fill if originals are still missing. Both steps also follow a failed fill.
  WARMING.store(false, std::memory_order_release);
  emit_photos_warmed();
}

Result<std::vector<json>> list_local_then_warm(uint32_t days) {
  // A failure here ends the call without a fill; list_recent decides whether the helper is asked.
  auto r = list_native_inner(days, false, 60.0);
  if (!r) return r;
  const size_t missing = missing_count(*r);
  debug_log("[photos] 第一趟(仅本地):" + std::to_string(r->size()) + " 张,其中 " + std::to_string(missing) +
            " 张还在 iCloud");
  // The count is tested first, so a complete listing never raises the flag. exchange answers the
  // old value: of two listings arriving together, one sees false and starts the fill, the other
  // sees true and just returns its items.
  if (missing > 0 && !WARMING.exchange(true)) {
    debug_log("[photos] " + std::to_string(missing) + " 张还在 iCloud,后台开始回源");
    // days is captured by value because the thread outlives this call.
    if (auto started = bg::start("photos", [days] { warm(days); }); !started) {
      // No fill without a thread; the next listing may try again.
      WARMING.store(false, std::memory_order_release);
      debug_log("[photos] 回源失败:" + started.error());
    }
  }
  // These are the first pass's items, so originals the fill will fetch are still marked missing in
  // them.
  return r;
}

// The helper road's reading of a not-authorized object.
static std::string helper_not_authorized(const std::string& status) {
  // Any other status is shown in brackets as it stands, with "unknown" when the helper gave none.
  if (status == "denied" || status == "restricted")
    return "「照片」访问被拒绝 —— 系统设置 › 隐私与安全性 › 照片 里打开 VeskOS";
  if (status == "not-determined") return "还没授权访问「照片」—— 去设置里连接照片图库";
  return "「照片」未授权(状态:" + status + ")";
}

static Result<std::vector<json>> list_by_helper(uint32_t days) {
  auto path = helper_path();
  if (!path) return Err("albumlink-helper 未随包安装");
  // The helper takes its arguments as text: the command, the days, then the export folder.
  auto r = run_helper(*path, {"list", std::to_string(days), photos_cache_dir()}, helper_timeouts().list);
  if (!r) return Err(r.error());
  if (r->success()) {
    auto v = rec::from_text<json>(r->out);
    if (!v) return Err("albumlink-helper 输出不是合法 JSON: " + v.error());
    if (!v->is_array()) return Err("albumlink-helper 输出不是数组");
    return std::vector<json>(v->begin(), v->end());
  }
  // After a failed exit, standard output may still hold an error object. Only "not-authorized"
  // gets its own message; anything else is reported by exit status and the start of standard
  // error.
  auto v = rec::from_text<json>(r->out);
  if (v && v->is_object() && v->value("error", json()) == json("not-authorized")) {
    auto s = v->find("status");
    return Err(helper_not_authorized(s != v->end() && s->is_string() ? s->get<std::string>() : "unknown"));
  }
  return Err("albumlink-helper exit " + r->status_text() + ": " +
             providers::text::first_chars(utext::utf8_lossy(r->err), 200));
}

Result<std::vector<json>> list_recent(uint32_t days) {
  auto r = list_local_then_warm(days);
  // Matched on its words, as the fallback rule is written: every failure to
  // load or read the bridge names "dylib" (its file name too); the library's
  // own answers (not authorised...) do not, and are final.
  if (r || r.error().find("dylib") == std::string::npos) return r;
  log_fallback(r.error());
  // No background fill follows on this road, as the helper's items are returned directly.
  return list_by_helper(days);
}

Result<uint64_t> count_screenshots(uint32_t days) {
  // Listing with a budget of a millisecond makes the bridge stop almost at once, and its
  // truncation record then carries the total without the exports having been done. A last element
  // with __truncated true and __total 120 gives 120; if the bridge finished in time, the length of
  // the array is the count.
  auto v = bridge_answer(days, false, 0.001);
  if (!v) return Err(v.error());
  if (!v->is_array()) return Err("dylib 输出不是数组");
  if (v->empty()) return uint64_t{0};
  const json& last = v->back();
  if (is_truncation(last)) {
    // Here the number is the answer itself, so a missing total is an error and not 0 as in the
    // listing's log line.
    auto total = uint_member(last, "__total");
    if (!total) return Err("截断哨兵里没有 __total");
    return *total;
  }
  return static_cast<uint64_t>(v->size());
}

// ---- commands -------------------------------------------------------------

void register_commands(cmd::Table& t) {
  t.task("photos_auth_status", [](cmd::Args&) -> Result<json> { return AuthOut{auth_status()}.to_json(); });
  t.task("photos_request_auth", [](cmd::Args&) -> Result<json> {
    std::string status = request_auth();
    // Runs after the request is answered, whatever the status, and before the page gets its reply.
    refresh_asset_scope();
    return AuthOut{status}.to_json();
  });
}

}  // namespace photos
