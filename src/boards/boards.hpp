#pragma once
// The read side of the user's research agents: the daily documents of the
// three research columns in the vault, each column agent's last run record,
// the sector-fan agent's index series, and the finance agent's research board
// and board snapshot. Every call reads the file again; nothing here writes,
// caches or locks.
#include <optional>
#include <string>
#include <utility>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace cmd {
class Table;
}

namespace boards {

struct Column {
  std::string title;         // the vault folder's name
  std::string agent_folder;  // under "{data dir}/agents"
};

// The column of a column key (absent: the blogger column). Error:
// "不认识的投研栏目:{}".
Result<Column> fin_line(const std::optional<std::string>& kind);

// A name of the form YYYY-MM-DD.md (digits in the eight date places; the
// calendar is not checked).
bool is_daily_name(const std::string& name);

// "{home}/Quorrex/apps/research-board/board_snapshot.html".
std::string snapshot_path();

// {date, path, markdown} of the column's newest daily document.
Result<json> get_blogger_daily(const std::optional<std::string>& kind);
// {at, status, note, problems}, or null when the agent left no run record.
Result<json> get_blogger_daily_run(const std::optional<std::string>& kind);
Result<json> get_index_series();
Result<json> get_research_board();
Result<std::string> get_board_snapshot();

void register_commands(cmd::Table& t);

}  // namespace boards
