/*
 * Researches the screenshots classified as "tool" that have no plan yet, one after another on a
 * background thread. auto_research_all builds the queue from the classify cache, claims
 * AR_RUNNING, resets the counters and starts run_auto_batch, which sends each item through the
 * native provider or the python script. Both ways end in write_plan, which keeps a plan that is
 * already there. The atomics carry progress to get_auto_research_status; the batch lowers the flag
 * itself when it finishes and then sends the notification.
 */
#include "research/auto.hpp"

#include <sys/stat.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "classify/cache.hpp"
#include "config/config.hpp"
#include "lib/background.hpp"
#include "intake/thumbs.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/proc.hpp"
#include "lib/utext.hpp"
#include "providers/research.hpp"
#include "providers/text.hpp"
#include "research/plans.hpp"

namespace research {

namespace {

// Raised by auto_research_all and lowered by run_auto_batch, or by the starter when no thread came
// up. The counters keep the last batch's numbers after it ends.
std::atomic<bool> AR_RUNNING{false};
std::atomic<size_t> AR_TOTAL{0};
std::atomic<size_t> AR_DONE{0};
std::atomic<size_t> AR_FAILED{0};

std::string prefix(const std::string& uuid) { return providers::text::first_chars(uuid, 8); }

bool something_at(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The pointer looks into entry and is valid only while that JSON lives unchanged; a missing key or
// another type gives null.
const std::string* text_at(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The output's first or last line: decoded, trimmed, without its line end.
std::string first_line(const std::string& bytes) {
  const std::string t = utext::trim(utext::utf8_lossy(bytes));
  return t.substr(0, t.find('\n'));
}
std::string last_line(const std::string& bytes) {
  const std::string t = utext::trim(utext::utf8_lossy(bytes));
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

enum class Outcome { Done, Skipped, Failed };

// Writes a new plan unless one appeared while the batch ran (a manual run in
// the lightbox, perhaps with follow-up turns already): that plan is newer
// than anything this batch could say, and stays.
Outcome write_plan(const std::string& uuid, const std::string& markdown) {
  const std::string vault = config::cfg().vault_dir;
  const std::string dir = plans_dir();
  const std::string path = plan_path(uuid);
  (void)fsx::create_dirs_within(vault, dir);
  auto lock = fsx::lock_within(vault, path);
  // The look must come after the lock: a plan saved while this call waited for it is then seen and
  // kept.
  if (something_at(path)) {
    debug_log("[auto-research] " + prefix(uuid) + " skip: newer plan already there");
    return Outcome::Skipped;
  }
  return fsx::write_within(vault, path, markdown, kPlanMode) ? Outcome::Done : Outcome::Failed;
}

Outcome run_native(const AutoItem& item) {
  auto answer = providers::research_dispatch(item.uuid, item.path, "haiku", std::nullopt);
  if (!answer) {
    debug_log("[auto-research:native] " + prefix(item.uuid) + " error: " + answer.error());
    return Outcome::Failed;
  }
  return write_plan(item.uuid, answer->markdown);
}

Outcome run_script(const AutoItem& item) {
  const config::AppConfig c = config::cfg();
  json request = json::object();
  request["uuid"] = item.uuid;
  request["path"] = item.path;
  request["caption"] = item.caption;
  request["model"] = "haiku";
  proc::Options opts;
  // The request travels over the child's standard input, so the caption needs no command-line
  // quoting.
  opts.input = jsonx::compact(request);
  const proc::Output out = proc::run({config::py_bin(), c.scripts_dir + "/research_one.py"}, opts);
  const std::string id = prefix(item.uuid);
  if (!out.started) {
    debug_log("[auto-research] spawn fail " + id + ": " + out.start_error);
    return Outcome::Failed;
  }
  // Adds the child's last error line to the log. Where a more specific message was logged just
  // before, the failure leaves two lines.
  auto fail = [&] {
    debug_log("[auto-research] " + id + " fail: " + last_line(out.err));
    return Outcome::Failed;
  };
  if (!out.ok()) return fail();
  // Exceptions are switched off, so malformed output yields a discarded value to test and does not
  // throw through the worker thread.
  const json reply = json::parse(out.out, nullptr, false);
  if (reply.is_discarded()) {
    debug_log("[auto-research] " + id + " parse stdout fail: " + first_line(out.out));
    return fail();
  }
  // The type is checked before get, so a missing "ok", or one such as "true" in quotes, counts as
  // false.
  const bool ok = reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean() && reply["ok"].get<bool>();
  const std::string* markdown = reply.is_object() ? text_at(reply, "markdown") : nullptr;
  // Empty markdown is a failure: written out, it would leave a plan file that makes later batches
  // pass the item over.
  if (!ok || !markdown || markdown->empty()) {
    const std::string* error = reply.is_object() ? text_at(reply, "error") : nullptr;
    debug_log("[auto-research] " + id + " py error: " + (error ? *error : std::string()));
    return fail();
  }
  const Outcome written = write_plan(item.uuid, *markdown);
  if (written == Outcome::Failed) return fail();
  return written;
}

void notify(size_t done, size_t failed) {
  const config::AppConfig c = config::cfg();
  const std::string script = c.digest_root + "/scripts/feishu_notify.py";
  if (!something_at(script)) return;
  const std::string summary = "✨ VeskShots 自动研究完成 · 成功 " + std::to_string(done) + " 条 · 失败 " +
                              std::to_string(failed) + " 条 · 打开 VeskOS 看 todo widget";
  // Its output, exit status and even its start are none of the batch's business.
  (void)proc::run({config::py_bin(), script, "--text", summary});
}

}  // namespace

json AutoResearchStatus::to_json() const {
  json j = json::object();
  j["running"] = running;
  j["total"] = total;
  j["done"] = done;
  j["failed"] = failed;
  return j;
}

AutoResearchStatus get_auto_research_status() {
  AutoResearchStatus s;
  s.running = AR_RUNNING.load();
  s.total = AR_TOTAL.load();
  s.done = AR_DONE.load();
  s.failed = AR_FAILED.load();
  return s;
}

void run_auto_batch(const std::vector<AutoItem>& queue) {
  const size_t total = queue.size();
  size_t done = 0, failed = 0;
  for (const auto& item : queue) {
    // The settings of this moment: an engine or vault changed mid-batch
    // applies from the next item on.
    Outcome o = Outcome::Failed;
    // An image that fails the check leaves o at Failed, so the item is counted as failed although
    // the log says skip.
    if (auto image = check_screenshot_image(item.path); !image)
      debug_log("[auto-research] " + prefix(item.uuid) + " skip: " + image.error());
    else
      o = config::cfg().engine == "python" ? run_script(item) : run_native(item);
    if (o == Outcome::Failed) {
      ++failed;
      AR_FAILED.fetch_add(1);
      continue;
    }
    // Skipped counts as done, so done plus failed reaches the total at the end of the batch.
    ++done;
    AR_DONE.fetch_add(1);
    if (o == Outcome::Done)
      debug_log("[auto-research] " + prefix(item.uuid) + " ok (" + std::to_string(done) + "/" +
                std::to_string(total) + ")");
  }
  // Lowered before notify, so a slow notification does not block the next batch. That batch may
  // reset the shared counters at once, which is why the summary uses the local counts.
  AR_RUNNING.store(false);
  debug_log("[auto-research] DONE ok=" + std::to_string(done) + " fail=" + std::to_string(failed));
  notify(done, failed);
}

bool start_auto_worker(std::vector<AutoItem> queue, std::string& why) {
  // The queue is moved into the task, which outlives this call. The caller must already hold
  // AR_RUNNING, because the batch lowers it at its end.
  auto started = bg::start("auto-research", [q = std::move(queue)] { run_auto_batch(q); });
  if (!started) why = started.error();
  return started.has_value();
}

Result<size_t> auto_research_all() {
  // Only the native engine needs these keys here; a missing one is reported before any queue is
  // built.
  if (config::cfg().engine != "python") {
    if (auto signal = providers::missing_research_key()) return Err(*signal);
    if (auto signal = providers::missing_search_key()) return Err(*signal);
  }
  const json cache = classify::load_classify_cache();
  std::vector<AutoItem> queue;
  for (const auto& [uuid, entry] : cache.items()) {
    if (!entry.is_object()) continue;
    const std::string* category = text_at(entry, "category");
    if (!category || *category != "tool") continue;
    if (text_at(entry, "error")) continue;
    if (auto s = entry.find("is_sensitive"); s != entry.end() && s->is_boolean() && s->get<bool>()) continue;
    const std::string* caption = text_at(entry, "caption");
    const std::string trimmed = caption ? utext::trim(*caption) : std::string();
    if (trimmed.empty()) continue;
    // Keeps finished screenshots from being researched again; write_plan repeats the look, as a
    // plan may appear while the item waits.
    if (uuid.empty() || something_at(plan_path(uuid))) continue;
    auto thumb = intake::find_thumb(uuid);
    if (!thumb) {
      debug_log("[auto-research] " + prefix(uuid) + " skip: no thumb");
      continue;
    }
    queue.push_back({uuid, trimmed, *thumb});
  }
  // Leaves before the flag and counters are touched, so an empty run does not disturb the status.
  if (queue.empty()) return size_t{0};
  const size_t count = queue.size();
  debug_log("[auto-research] queuing " + std::to_string(count) + " items");
  // Test and claim in one step; a second call during a batch drops its queue and answers 0, just
  // as when there is nothing to do.
  if (AR_RUNNING.exchange(true)) {
    debug_log("[auto-research] already running, skip");
    return size_t{0};
  }
  // Reset after the claim, so a running batch keeps its numbers, and before the thread starts, so
  // none of its counts are lost.
  AR_TOTAL.store(count);
  AR_DONE.store(0);
  AR_FAILED.store(0);
  std::string why;
  if (!start_auto_worker(std::move(queue), why)) {
    // No batch will run to lower the flag, and left up it would block every later call.
    AR_RUNNING.store(false);
    return Err("自动研究没能启动:" + why);
  }
  return count;
}

}  // namespace research
