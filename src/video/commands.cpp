// The video inbox's commands on the bridge.
#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"
#include "video/inbox.hpp"
#include "video/run_state.hpp"

namespace video_inbox {

namespace {

void mark(cmd::Table& t, const char* name, const char* status) {
  t.task(name, [status](cmd::Args& a) -> Result<json> {
    const auto path = a.req<std::string>("filePath");
    if (auto r = set_status(path, status); !r) return Err(r.error());
    return json();
  });
}

}  // namespace

void register_commands(cmd::Table& t) {
  t.task("video_inbox_status", [](cmd::Args&) -> Result<json> { return video_run::status().to_json(); });
  t.task("video_inbox_ignore_failed", [](cmd::Args& a) -> Result<json> {
    const auto urls = a.req<std::vector<std::string>>("urls");
    if (auto r = video_run::ignore_failed(urls); !r) return Err(r.error());
    return json();
  });
  t.task("video_inbox_links_mtime", [](cmd::Args&) -> Result<json> {
    auto m = links_mtime();
    if (!m) return Err(m.error());
    return json(*m);
  });
  t.task("video_inbox_list", [](cmd::Args&) -> Result<json> {
    auto seeds = list_seeds();
    if (!seeds) return Err(seeds.error());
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
  t.task("video_inbox_progress", [](cmd::Args&) -> Result<json> {
    return read_progress_file(progress_file_path()).value_or(json());
  });
}

}  // namespace video_inbox
