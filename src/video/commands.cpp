// The video inbox's commands on the bridge.
#include "clock/clock.hpp"
#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "lib/log.hpp"
#include "video/handoff.hpp"
#include "video/inbox.hpp"
#include "video/run.hpp"
#include "video/run_state.hpp"
#include "video/sidecar.hpp"

namespace video_inbox {

namespace {

// Registers a command that gives the card at "filePath" one fixed status. The lambda keeps only
// the `status` pointer, so the text must live as long as the table; the callers pass string
// literals.
void mark(cmd::Table& t, const char* name, const char* status) {
  t.task(name, [status](cmd::Args& a) -> Result<json> {
    const auto path = a.req<std::string>("filePath");
    if (auto r = set_status(path, status); !r) return Err(r.error());
    return json();
  });
}

}  // namespace

// Connects each command name to a handler that reads its arguments, calls the inbox or run code
// and passes an error on as it came. A command with nothing to return answers with JSON null.
void register_commands(cmd::Table& t) {
  t.task("video_inbox_process_native", [](cmd::Args& a) -> Result<json> {
    // A missing limit stays empty and is passed on that way, while a missing retryFailed becomes
    // false and a missing retryOnly an empty list.
    const auto limit = a.opt<uint32_t>("limit");
    const bool retry_failed = a.opt<bool>("retryFailed").value_or(false);
    const auto retry_only = a.opt<std::vector<std::string>>("retryOnly").value_or(std::vector<std::string>{});
    // Done before the run starts so that a newer links file has a chance to arrive; it can block
    // for up to ten pauses.
    freshen_icloud(links_txt_path());
    auto out = video_run::run(limit, retry_failed, retry_only, vesk::clock::today_local(),
                              [](const std::string& line) { debug_log("[video_inbox:native] " + line); });
    if (!out) return Err(out.error());
    return out->to_json();
  });
  t.task("video_inbox_process", [](cmd::Args& a) -> Result<json> {
    auto tail = process_with_sidecar(a.opt<uint32_t>("limit"));
    if (!tail) return Err(tail.error());
    return json(*tail);
  });
  t.task("video_inbox_go", [](cmd::Args& a) -> Result<json> {
    const auto project = a.req<std::string>("projectName");
    const auto message = a.req<std::string>("message");
    if (auto r = go(project, message); !r) return Err(r.error());
    return json();
  });
  t.task("video_inbox_status", [](cmd::Args&) -> Result<json> { return video_run::status().to_json(); });
  t.task("video_inbox_ignore_failed", [](cmd::Args& a) -> Result<json> {
    const auto urls = a.req<std::vector<std::string>>("urls");
    if (auto r = video_run::ignore_failed(urls); !r) return Err(r.error());
    return json();
  });
  // More than a read: links_mtime also sets up the watch on the links file and requests a fresh
  // copy.
  t.task("video_inbox_links_mtime", [](cmd::Args&) -> Result<json> {
    auto m = links_mtime();
    if (!m) return Err(m.error());
    return json(*m);
  });
  t.task("video_inbox_list", [](cmd::Args&) -> Result<json> {
    auto seeds = list_seeds();
    if (!seeds) return Err(seeds.error());
    // Keeps the order list_seeds chose, with ready cards first.
    json out = json::array();
    for (const auto& s : *seeds) out.push_back(s.to_json());
    return out;
  });
  mark(t, "video_inbox_mark_ready", "ready");
  mark(t, "video_inbox_mark_skipped", "skipped");
  mark(t, "video_inbox_mark_talked", "talked");
  t.task("video_inbox_transcript", [](cmd::Args& a) -> Result<json> {
    auto text = transcript(a.req<std::string>("filePath"));
    if (!text) return Err(text.error());
    return json(*text);
  });
  // No current progress is a normal answer, given as null. Reading can also delete the record when
  // it is stale or its process is gone.
  t.task("video_inbox_progress", [](cmd::Args&) -> Result<json> {
    return read_progress_file(progress_file_path()).value_or(json());
  });
}

}  // namespace video_inbox
