#pragma once
// The task board. An agent the user installs outside the app sorts the open
// items (manual todos, screenshots of a few categories, ready video seeds)
// into groups and topics and writes its board into a state folder of the
// data directory; `vesk_run` starts it without waiting, and `get_vesk_board`
// assembles the board afresh on every call from the open items and the
// agent's last board. Nothing here writes a state file: the agent owns them.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace cmd {
class Table;
}

namespace vesk {

// ---- the agent run -----------------------------------------------------

// "{data dir}/agents/vesk_manager"; composing it touches nothing.
std::string state_dir();

// True while the agent's `running` marker in the state folder is less than
// 1800 whole seconds old (a marker dated in the future does not count).
bool lock_fresh();

// Starts the agent "{$HOME}/VeskShots/agents/vesk_manager/run.py" with
// python3 and answers at once; its output is appended to run.log in the
// state folder.
Status run_agent(bool rebuild);

// ---- the board ---------------------------------------------------------

struct Item {
  std::string id;    // "T:", "S:", "R:" or "V:" and the key
  std::string kind;  // "todo", "shot", "video" (or a snapshot's kind)
  std::string src;
  std::string title;
  std::string note;
  std::optional<std::string> thumb_path;
  std::string ref_id;
  std::vector<std::string> projects;
  bool done = false;
  json to_json() const;
};

struct Topic {
  std::string id, name, why;
  std::vector<Item> items;
  json to_json() const;
};

struct Group {
  std::string name;
  std::vector<Topic> topics;
  json to_json() const;
};

// Title and note of "title · note" (each trimmed); without the separator
// the whole text unchanged and an empty note.
std::pair<std::string, std::string> split_once(const std::string& text);

// Every open item of the stores, by identifier.
std::map<std::string, Item> pending();

// The trailing group "新来的" of the items the board does not place yet,
// sorted by source and title; empty for no items.
std::vector<Group> fresh_group(std::vector<Item> items);

// An item the board lists but that is no longer open, rebuilt from the
// agent's snapshot of it.
Item done_from_snapshot(const std::string& id, const json& snapshot, std::vector<std::string> projects);

// The whole board: updated_at, groups, projects, fresh, run, running, error.
Result<json> get_board();

void register_commands(cmd::Table& t);

}  // namespace vesk
