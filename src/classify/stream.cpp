/*
 * Splits a request against the cache, replays what is known in one message, and sends the rest
 * through worker threads or a child script. Both engines write a new result to the cache before
 * sending it, so the closing handoff reads the cache again instead of collecting results on the
 * way. One item's failure travels as an ordinary result; only a script that cannot be started or
 * fed makes the command fail, and then nothing is handed off.
 */
#include "classify/stream.hpp"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "anthropic/anthropic.hpp"
#include "classify/cache.hpp"
#include "classify/records.hpp"
#include "classify/worker.hpp"
#include "commands/modules.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/proc.hpp"
#include "lib/utext.hpp"
#include "taxonomy/taxonomy.hpp"

namespace classify {

json ClassifyProgress::to_json() const {
  json j = json::object();
  j["kind"] = kind;
  j["result"] = result ? result->to_json() : json(nullptr);
  if (results) {
    json list = json::array();
    for (const auto& r : *results) list.push_back(r.to_json());
    j["results"] = std::move(list);
  } else {
    j["results"] = nullptr;
  }
  j["message"] = message ? json(*message) : json(nullptr);
  return j;
}

namespace {

void emit(cmd::ChannelSender& out, const ClassifyProgress& p) {
  // A closed view drops the message; the run goes on to its end.
  try {
    // Swallowing errors also protects the native run: an exception leaving run_native would
    // destroy threads that are still joinable, which terminates the process.
    out.send(p.to_json());
  } catch (...) {
  }
}

ClassifyProgress message_only(std::string kind, std::optional<std::string> message) {
  ClassifyProgress p;
  p.kind = std::move(kind);
  p.message = std::move(message);
  return p;
}

std::string count_text(uint64_t n, size_t q) { return std::to_string(n) + "/" + std::to_string(q); }

// A count as stored: a non-negative integer, anything else counts as 0.
uint64_t stored_count(const json& entry) {
  auto it = entry.find("fail_count");
  if (it == entry.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return 0;
}

// Null stands for a missing key, a value of another type and an entry that is no object, so
// callers need no checks of their own. The pointer refers into the entry and is valid only while
// that stays unchanged.
const json* string_member(const json& entry, const char* key) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? &*it : nullptr;
}

// An entry other features made for a screenshot no run has classified yet
// (a note written first, say): no category, no error and no failure count.
// Replaying it would show the screenshot as failed and never classify it.
bool never_classified(const json& entry) {
  const json* category = string_member(entry, "category");
  if (category && !category->get_ref<const std::string&>().empty()) return false;
  return !string_member(entry, "error") && entry.find("fail_count") == entry.end();
}

// Identifiers in first-seen order, each with its last requested path.
std::vector<std::pair<std::string, std::string>> request_map(const std::vector<ClassifyItemIn>& items) {
  std::vector<std::pair<std::string, std::string>> out;
  std::unordered_map<std::string, size_t> pos;
  for (const auto& it : items) {
    // emplace leaves an existing position alone, and out.size() is the index the new pair is about
    // to get. Requests a:1, b:2, a:3 therefore give a:3, b:2.
    auto [p, fresh] = pos.emplace(it.uuid, out.size());
    if (fresh) out.emplace_back(it.uuid, it.path);
    else out[p->second].second = it.path;
  }
  return out;
}

// Must run after the engine has finished, because it loads the cache afresh to see the new
// results. The items are the full request, so replayed ones can be filed as well.
void handoff(const std::vector<ClassifyItemIn>& items) {
  auto actions = handoff_actions(items, load_classify_cache());
  if (actions.empty()) return;
  debug_log("[auto-accept] queuing " + std::to_string(actions.size()) + " items");
  vault::start_auto_accept(std::move(actions));
}

// Takes a progress line of the script, or a {"result": ...} object built by the run itself for an
// image that failed its check. A line without a readable record is dropped silently.
void record_and_send(const json& line, cmd::ChannelSender& out) {
  auto r = line.find("result");
  if (r == line.end()) return;
  auto result = ClassifyItemOut::from_json(*r);
  if (!result) return;
  record_run_result(*result, "[classify]");
  ClassifyProgress p;
  p.kind = "progress";
  p.result = std::move(*result);
  emit(out, p);
}

Status run_python(const std::vector<ClassifyItemIn>& queue, const std::string& model, cmd::ChannelSender& out) {
  const auto c = config::cfg();
  std::string error;
  auto child = proc::LineChild::start({config::py_bin(), c.scripts_dir + "/classify_batch.py"}, error);
  if (!child) return Err("spawn classify_batch.py: " + error);
  if (!child->has_stdin()) return Err("no stdin");
  json list = json::array();
  for (const auto& it : queue) list.push_back(it.to_json());
  json request = json::object();
  request["items"] = std::move(list);
  request["model"] = model;
  request["stream"] = true;
  if (!child->write_all(jsonx::compact(request), error)) return Err("write stdin: " + error);
  // Gives the script the end of its input; one that reads to the end would otherwise keep waiting
  // while the loop below waits for its output.
  child->close_stdin();
  if (!child->has_stdout()) return Err("no stdout");

  std::string line;
  for (;;) {
    auto got = child->read_line(line, error);
    if (got == proc::LineChild::Read::End) break;
    // Bad UTF-8 is treated as a read error and ends the reading, whereas valid text that is not
    // JSON costs only its own line.
    if (got == proc::LineChild::Read::Line && !fsx::valid_utf8(line)) {
      got = proc::LineChild::Read::Error;
      error = "stream did not contain valid UTF-8";
    }
    if (got == proc::LineChild::Read::Error) {
      // Reported as a message only: the function still returns success, so the results recorded so
      // far go on to the handoff.
      emit(out, message_only("error", "read line: " + error));
      break;
    }
    if (utext::trim(line).empty()) continue;
    auto parsed = rec::from_text<json>(line);
    if (!parsed) {
      emit(out, message_only("error", "parse line: " + parsed.error() + " (raw: " + line + ")"));
      continue;
    }
    const json* type = string_member(*parsed, "type");
    if (!type) continue;
    if (*type == "done") emit(out, message_only("done", std::nullopt));
    else if (*type == "progress") record_and_send(*parsed, out);
  }
  // Nobody reads any more: a script still writing gets a broken pipe
  // instead of blocking the wait below.
  child->close_stdout();
  child->wait();
  return {};
}

}  // namespace

Partition partition_items(const std::vector<ClassifyItemIn>& items, const json& cache) {
  Partition p;
  for (const auto& item : items) {
    auto it = cache.is_object() ? cache.find(item.uuid) : cache.end();
    if (!cache.is_object() || it == cache.end()) {
      p.queue.push_back(item);
      continue;
    }
    const json& entry = *it;
    // A failure with an error text is queued again while its count is 0 or 1. From 2 on it falls
    // through to the replay and is shown as failed without another attempt.
    if (string_member(entry, "error") && stored_count(entry) < 2) {
      p.queue.push_back(item);
      continue;
    }
    if (never_classified(entry)) {
      p.queue.push_back(item);
      continue;
    }
    // An entry that cannot be read as a record, for instance one without its uuid, is classified
    // anew instead of being left out of the answer.
    auto cached = ClassifyItemOut::from_json(entry);
    if (cached) p.replay.push_back(std::move(*cached));
    else p.queue.push_back(item);
  }
  return p;
}

std::vector<vault::ActionIn> handoff_actions(const std::vector<ClassifyItemIn>& items, const json& cache) {
  std::vector<vault::ActionIn> out;
  if (!cache.is_object()) return out;
  for (const auto& [uuid, path] : request_map(items)) {
    auto it = cache.find(uuid);
    if (it == cache.end() || !it->is_object()) continue;
    const json& e = *it;
    const json* category = string_member(e, "category");
    const json* caption = string_member(e, "caption");
    if (!category || category->get_ref<const std::string&>().empty()) continue;
    if (!caption || caption->get_ref<const std::string&>().empty()) continue;
    // Only a text blocks the filing; an error key holding null does not.
    if (string_member(e, "error")) continue;
    if (!taxonomy::drawer_rel(category->get_ref<const std::string&>())) continue;
    vault::ActionIn a;
    a.uuid = uuid;
    a.path = path;
    a.type = "accept";
    a.category = category->get<std::string>();
    a.caption = caption->get<std::string>();
    auto s = e.find("is_sensitive");
    // The type is tested before get<bool>, which throws on null; a missing or non-boolean value
    // counts as not sensitive.
    a.is_sensitive = s != e.end() && s->is_boolean() && s->get<bool>();
    out.push_back(std::move(a));
  }
  return out;
}

size_t worker_count(size_t queued, unsigned concurrency) {
  // A setting of 0 becomes 1 and 20 becomes 8. With 3 items queued and a setting of 5 the answer
  // is 3, and with none queued it is 0.
  size_t per_setting = std::clamp<unsigned>(concurrency, 1, 8);
  return std::min(queued, per_setting);
}

uint64_t run_native(std::vector<ClassifyItemIn> queue, const std::string& model, unsigned concurrency,
                    cmd::ChannelSender& out, const ThreadStarter& start) {
  // Has to come before the first worker starts, or a flag left set by an earlier cancel would stop
  // the workers before they take an item.
  CLASSIFY_CANCEL.store(false);
  const size_t q = queue.size();
  const size_t workers = worker_count(q, concurrency);
  // Shared with the workers, which may still be on their way out when the
  // last result has arrived.
  auto channel = std::make_shared<ResultChannel>(workers);
  auto shared = std::make_shared<WorkerShared>();
  shared->queue.assign(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
  shared->model = model;
  // A plain pointer is enough because each job below also holds the shared channel, which keeps it
  // alive until the worker returns.
  shared->results = channel.get();
  // The channel expects `workers` senders, so each turn must lead to exactly one sender_done, from
  // the worker or from the failed start. One too few would leave recv waiting forever.
  for (size_t i = 0; i < workers; ++i) {
    // A worker that cannot be started leaves its share to the others; with
    // none at all the run ends at once, counting nothing.
    if (!start([shared, channel] { classify_worker(*shared); })) channel->sender_done();
  }
  uint64_t n = 0;
  // Blocks on the calling thread, which alone sends the messages. If a run of 10 is cancelled
  // after 3 results, the last message says "3/10"; answers dropped by a worker also keep the count
  // below the total.
  while (auto r = channel->recv()) {
    ++n;
    ClassifyProgress p;
    p.kind = "progress";
    p.result = std::move(*r);
    p.message = count_text(n, q);
    emit(out, p);
  }
  emit(out, message_only(CLASSIFY_CANCEL.load() ? "cancelled" : "done", count_text(n, q)));
  return n;
}

Result<json> classify_batch_stream(const std::vector<ClassifyItemIn>& items, const std::string& model,
                                   cmd::ChannelSender& out) {
  Partition parts = partition_items(items, load_classify_cache());
  if (!parts.replay.empty()) {
    ClassifyProgress p;
    p.kind = "replay";
    p.results = std::move(parts.replay);
    emit(out, p);
  }
  // Nothing new was classified, so this returns before the handoff.
  if (parts.queue.empty()) {
    emit(out, message_only("done", std::nullopt));
    return json(nullptr);
  }
  const auto c = config::cfg();
  if (c.engine == "python") {
    // The script sends what it is handed to a model: a file that is no
    // image fails here, as it does on the native route.
    std::vector<ClassifyItemIn> images;
    // An item is moved away only when its image passes, so the failure branch can still use its
    // uuid.
    for (auto& item : parts.queue) {
      if (auto image = anthropic::check_image(item.path, anthropic::ImageUse::Classify); image)
        images.push_back(std::move(item));
      else
        record_and_send(json{{"result", error_record(item.uuid, image.error())}}, out);
    }
    if (images.empty()) {
      // With no image left the script is not started and cannot send its own "done", so the view
      // is told here.
      emit(out, message_only("done", std::nullopt));
    } else if (auto st = run_python(images, model, out); !st) {
      return Err(st.error());
    }
  } else {
    // The threads belong to this function and not to run_native, which only learns from the
    // returned bool whether one started. A failed start becomes false here so that the run can go
    // on with fewer workers.
    std::vector<std::thread> threads;
    run_native(std::move(parts.queue), model, c.classify_concurrency, out, [&](std::function<void()> job) {
      try {
        threads.emplace_back(std::move(job));
        return true;
      } catch (const std::system_error&) {
        return false;
      }
    });
    // Every started worker has already reported sender_done, so these joins wait only for the
    // threads to return. Leaving them out would terminate the process when the vector is
    // destroyed.
    for (auto& t : threads) t.join();
  }
  // Also reached after a cancelled native run, so what was classified before the cancel is still
  // filed.
  handoff(items);
  return json(nullptr);
}

void cancel_classify() {
  // Native workers check the flag between items: the one in hand is still finished, recorded and
  // sent.
  CLASSIFY_CANCEL.store(true);
  debug_log("[classify] 用户取消");
}

void register_stream_commands(cmd::Table& t) {
  t.task("classify_batch_stream", [](cmd::Args& a) -> Result<json> {
    auto items = a.req<std::vector<ClassifyItemIn>>("items");
    auto model = a.opt<std::string>("model").value_or("haiku");
    auto channel = a.channel("onEvent");
    return classify_batch_stream(items, model, *channel);
  });
  t.task("cancel_classify", [](cmd::Args&) -> Result<json> {
    cancel_classify();
    return json(nullptr);
  });
}

}  // namespace classify
