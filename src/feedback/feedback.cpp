/*
 * Appends hand corrections to a JSON Lines log and folds that log back into counts. record builds
 * an event from its arguments, serialises it to one line and appends it under the log's lock;
 * summarize reads the whole file, parses it line by line into the same type and tallies moves and
 * source clusters. The two share the file and no state in memory, so read_record has to keep
 * accepting what to_json writes.
 */
#include "feedback/feedback.hpp"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "clock/clock.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"
#include "lib/fsx.hpp"

namespace feedback {

// Takes the place of an absent "from" in both tallies, so screenshots without a cluster form one
// group that can itself come out as the worst source.
static const char* kNoCluster = "(未分类)";

FeedbackEvent FeedbackEvent::read_record(rec::In& in) {
  return rec::read_struct<FeedbackEvent>(in, "FeedbackEvent",
                                         {rec::field_required("uuid", &FeedbackEvent::uuid),
                                          rec::field_keep("from", &FeedbackEvent::from),
                                          rec::field_required("to", &FeedbackEvent::to),
                                          rec::field_required("source", &FeedbackEvent::source),
                                          rec::field_keep("engine", &FeedbackEvent::engine),
                                          rec::field_required("ts", &FeedbackEvent::ts)});
}

json FeedbackEvent::to_json() const {
  json j = json::object();
  j["uuid"] = uuid;
  j["from"] = from ? json(*from) : json(nullptr);
  j["to"] = to;
  j["source"] = source;
  if (engine) j["engine"] = *engine;
  j["ts"] = ts;
  return j;
}

json FeedbackSummary::to_json() const {
  json moves = json::array();
  for (const auto& [text, n] : top_moves) moves.push_back(json::array({text, n}));
  json j = json::object();
  j["total"] = total;
  j["top_moves"] = std::move(moves);
  j["worst_source_cluster"] = worst_source_cluster ? json(*worst_source_cluster) : json(nullptr);
  return j;
}

std::string feedback_path() { return config::home() + "/.veskshots/feedback.jsonl"; }

std::string engine_label() {
  const auto p = config::cfg().classify_provider;
  if (p.kind.empty()) return "anthropic:haiku";
  return p.kind + ":" + p.model;
}

void record(const std::string& uuid, const std::optional<std::string>& from, const std::string& to,
            const std::string& source) {
  // An absent `from` never counts as equal, so the first filing of an unclustered screenshot is
  // logged.
  if (from && *from == to) return;
  FeedbackEvent e{uuid, from, to, source, engine_label(), vesk::clock::now_utc_iso()};
  // Compact JSON escapes line breaks inside strings, so the "\n" added here is the sole one and
  // summarize can split on it.
  const std::string line = jsonx::compact(e.to_json()) + "\n";
  (void)fsx::create_dirs(config::data_dir(), 0700);
  // Under the log's lock, so lines of the app and the headless tool never
  // interleave even when a write comes back short.
  auto lock = fsx::lock_path(feedback_path());
  // Private like every file that holds what the user did.
  int fd = ::open(feedback_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  size_t off = 0;
  // A short write resumes at `off`: if 40 of 100 bytes went out, the next call sends the 60 from
  // byte 40. An interrupted call is repeated with `off` unchanged.
  while (off < line.size()) {
    ssize_t n = ::write(fd, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(fd);
}

FeedbackSummary summarize() {
  FeedbackSummary out;
  auto text = fsx::read_file(feedback_path());
  if (!text || !fsx::valid_utf8(*text)) return out;

  // Counts in first-seen order, so ties keep the log's order.
  std::vector<std::pair<std::string, uint64_t>> moves, sources;
  std::unordered_map<std::string, size_t> move_at, source_at;
  // The map holds each key's index in the list, which is the list's size just before the key is
  // appended. Keys A, B, A give indices 0, 1, 0 and the counts A 2, B 1.
  auto bump = [](auto& list, auto& at, const std::string& key) {
    auto [it, fresh] = at.try_emplace(key, list.size());
    if (fresh) list.emplace_back(key, 0);
    ++list[it->second].second;
  };

  std::string_view rest(*text);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The last line may lack a newline. It needs its own case because npos + 1 wraps to 0, which
    // would leave `rest` unchanged and the loop without an end.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto e = rec::from_text<FeedbackEvent>(line);
    if (!e) continue;
    const std::string src = e->from ? *e->from : kNoCluster;
    bump(moves, move_at, src + " → " + e->to);
    bump(sources, source_at, src);
    ++out.total;
  }

  auto by_count = [](const auto& a, const auto& b) { return a.second > b.second; };
  std::stable_sort(moves.begin(), moves.end(), by_count);
  // The cut shortens the list alone; `total` still includes the moves dropped here.
  if (moves.size() > 5) moves.resize(5);
  out.top_moves = std::move(moves);
  // by_count ranks larger counts first, so the "minimum" is the highest count, and the earliest
  // seen among equals: 2, 5, 5 picks the second. With no events the field stays empty.
  auto worst = std::min_element(sources.begin(), sources.end(), by_count);
  if (worst != sources.end()) out.worst_source_cluster = worst->first;
  return out;
}

}  // namespace feedback
