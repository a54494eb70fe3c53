/*
 * Reads the research agents' documents, run records and board files and hands them to the app as
 * commands. A column key is first resolved to a vault folder and an agent folder, and the paths
 * are built from that pair. Notes and board files are read through the vault helpers with a size
 * limit, agent files through the state-file reader, which tells a missing file from an unreadable
 * one. Failures come back as messages that name what could not be read.
 */
#include "boards/boards.hpp"

#include <dirent.h>

#include <cerrno>
#include <vector>

#include "commands/dispatcher.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/record.hpp"
#include "lib/statefile.hpp"
#include "lib/utext.hpp"
#include "vault/vault.hpp"

namespace boards {

namespace {

// One agent's last run. The file is parsed into this type and written out again instead of being
// passed through, so the answer has exactly these four keys.
struct RunRecord {
  std::string at;
  std::string status;
  std::optional<std::string> note;
  std::vector<std::string> problems;

  static RunRecord read_record(rec::In& in) {
    using R = RunRecord;
    return rec::read_struct<R>(in, "BloggerDailyRun",
                               {rec::field_required("at", &R::at), rec::field_required("status", &R::status),
                                rec::field_keep("note", &R::note), rec::field_keep("problems", &R::problems)});
  }
  json to_json() const {
    // An absent note is written as an explicit null, so the key is there for every record.
    return json{{"at", at}, {"status", status}, {"note", note ? json(*note) : json(nullptr)}, {"problems", problems}};
  }
};

}  // namespace

// An unknown key is refused here, before its callers build a path. The key's own text never
// becomes part of a path; only the fixed names below do.
Result<Column> fin_line(const std::optional<std::string>& kind) {
  if (!kind || *kind == "blogger") return Column{"博主日报", "blogger_daily"};
  if (*kind == "fan") return Column{"扇形转折", "fan_turn"};
  if (*kind == "reports") return Column{"研报评分", "report_score"};
  return Err("不认识的投研栏目:" + *kind);
}

// The length test comes first because the fixed positions below rely on it: ten bytes of date and
// three of ".md".
bool is_daily_name(const std::string& name) {
  if (name.size() != 13) return false;
  for (unsigned char c : name)
    if (c >= 0x80) return false;
  if (name.compare(10, 3, ".md") != 0 || name[4] != '-' || name[7] != '-') return false;
  int digits = 0;
  for (size_t i = 0; i < 10; ++i)
    if (name[i] >= '0' && name[i] <= '9') ++digits;
  // Two of the ten places are known to be dashes, so eight digits mean that the other places are
  // all digits. "2024-05-01.md" passes; "2024-0a-01.md" has only seven and fails.
  return digits == 8;
}

std::string snapshot_path() { return config::home() + "/Quorrex/apps/research-board/board_snapshot.html"; }

Result<json> get_blogger_daily(const std::optional<std::string>& kind) {
  auto col = fin_line(kind);
  if (!col) return Err(col.error());
  const std::string folder = config::cfg().vault_dir + "/Projects/投研/" + col->title;
  auto listed = fsx::list_within(config::cfg().vault_dir, folder);
  if (!listed) return Err("读不到" + col->title + "目录 " + folder + ":" + listed.error());
  // Fixed-width date names: the greatest in byte order is the newest day.
  std::string newest;
  // Other files in the folder are passed over. `newest` starts empty, which sorts before any name,
  // so the first daily name is taken and later ones must beat it: "2025-01-02.md" is greater than
  // "2024-12-31.md".
  for (const auto& e : *listed) {
    const std::string name = utext::utf8_lossy(e.name);
    if (is_daily_name(name) && name > newest) newest = name;
  }
  if (newest.empty()) return Err(folder + " 里还没有" + col->title + "(文件名应为 YYYY-MM-DD.md)");
  const std::string path = folder + "/" + newest;
  auto text = vault::read_note(path, fsx::kMaxShownBytes);
  if (!text) return Err("读 " + path + " 失败:" + text.error());
  // The first ten bytes of the checked name are the date, without ".md".
  return json{{"date", newest.substr(0, 10)}, {"path", path}, {"markdown", std::move(*text)}};
}

Result<json> get_blogger_daily_run(const std::optional<std::string>& kind) {
  auto col = fin_line(kind);
  if (!col) return Err(col.error());
  const std::string path = config::data_dir() + "/agents/" + col->agent_folder + "/last_run.json";
  statefile::Text t = statefile::read_text(path);
  // No file is the normal state before an agent's first run, so it answers null; an unreadable or
  // malformed file is an error.
  if (t.state == statefile::State::Missing) return json(nullptr);
  if (t.state != statefile::State::Ok) return Err("读 " + path + " 失败:" + t.error);
  auto run = rec::from_text<RunRecord>(t.text);
  if (!run) return Err(path + " 格式不对:" + run.error());
  return run->to_json();
}

Result<json> get_index_series() {
  const std::string path = config::data_dir() + "/agents/fan_turn/index_series.json";
  statefile::Text t = statefile::read_text(path);
  // Unlike a missing run record, a missing series is an error, and its text tells the user which
  // run produces the file.
  if (t.state == statefile::State::Missing) return Err("指数走势还没生成:扇形转折那条线(交易日 22:00)跑一次就有");
  if (t.state != statefile::State::Ok) return Err("读 " + path + " 失败:" + t.error);
  // Only checks that the text is valid JSON; the document is passed on whole, so its shape is a
  // matter between the agent and the page.
  auto v = rec::from_text<json>(t.text);
  if (!v) return Err(path + " 格式不对:" + v.error());
  return std::move(*v);
}

Result<json> get_research_board() {
  auto text = vault::read_text(config::research_board_path(), fsx::kMaxShownBytes);
  if (!text) return Err("读 research_board.json 失败:" + text.error() + "(先在 Quorrex 跑 scripts/build_board.py)");
  auto v = rec::from_text<json>(*text);
  if (!v) return Err("research_board.json 解析失败:" + v.error());
  return std::move(*v);
}

// Returns the HTML as plain text without parsing it.
Result<std::string> get_board_snapshot() {
  const std::string path = snapshot_path();
  auto text = vault::read_text(path, fsx::kMaxShownBytes);
  if (!text) return Err("读不到 QX 看板快照 " + path + ":" + text.error());
  return std::move(*text);
}

// The two column commands take an optional "kind", and leaving it out selects the blogger column.
// The handlers hold no state, so each call reads its file afresh.
void register_commands(cmd::Table& t) {
  t.task("get_blogger_daily",
         [](cmd::Args& a) -> Result<json> { return get_blogger_daily(a.opt<std::string>("kind")); });
  t.task("get_blogger_daily_run",
         [](cmd::Args& a) -> Result<json> { return get_blogger_daily_run(a.opt<std::string>("kind")); });
  t.task("get_index_series", [](cmd::Args&) -> Result<json> { return get_index_series(); });
  t.task("get_research_board", [](cmd::Args&) -> Result<json> { return get_research_board(); });
  // The snapshot is a string, not a JSON document, so it is wrapped as a JSON string here.
  t.task("get_board_snapshot", [](cmd::Args&) -> Result<json> {
    auto html = get_board_snapshot();
    if (!html) return Err(html.error());
    return json(std::move(*html));
  });
}

}  // namespace boards
