// The board files other programs write for the app to read, on arbitrary
// file contents (the first byte picks which): the task board's board.json
// and last run record, a research column's run record, the index series
// and the research board, the home screen's desktop.json. Each answers a
// value or a clear error, never a crash; a done video item of the task
// board names a card inside the vault's Videos folder whatever the board
// says; a loaded desktop layout writes out as one that reads back the same.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "boards/boards.hpp"
#include "common.hpp"
#include "config/config.hpp"
#include "desktop/desktop.hpp"
#include "lib/fsx.hpp"
#include "lib/record.hpp"
#include "vesk/vesk.hpp"

namespace {

void put(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The data folder with one open todo and one screenshot on the board's
// lists, so that board entries can meet open items as well as done ones.
const std::string& setup() {
  static const std::string home = [] {
    fuzz::private_home();
    const std::string h = std::getenv("HOME");
    const std::string data = h + "/.veskshots";
    for (const char* dir : {"/agents/vesk_manager", "/agents/blogger_daily", "/agents/fan_turn"})
      (void)fsx::create_dirs(data + dir, 0700);
    (void)fsx::create_dirs(h + "/vault/Videos", 0700);
    // A folder where the debug log would go: the readers' log lines are not kept.
    ::mkdir((data + "/debug.log").c_str(), 0700);
    put(data + "/config.json", R"({"vault_dir":")" + h + R"(/vault"})");
    put(data + "/manual_todos.json", R"([{"uuid":"t1","caption":"交房租 · 周五前"}])");
    put(data + "/classifications.json", R"({"s1":{"category":"inspiration","caption":"海报"}})");
    return h;
  }();
  return home;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& home = setup();
  if (size == 0) return 0;
  // The first byte picks the files the rest becomes; each reader reads only those.
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string dir = home + "/.veskshots";
  switch (data[0] % 4) {
    case 0: {
      put(dir + "/agents/vesk_manager/board.json", bytes);
      put(dir + "/agents/vesk_manager/last_run.json", bytes);
      auto board = vesk::get_board();
      if (!board) {
        if (board.error().empty()) fuzz::broken("a board that failed without a reason");
        break;
      }
      const std::string videos = config::cfg().vault_dir + "/Videos/";
      for (const auto& g : (*board)["groups"])
        for (const auto& t : g["topics"])
          for (const auto& item : t["items"]) {
            if (item["kind"] != "video" || !item["done"].get<bool>()) continue;
            const std::string ref = item["ref_id"].get<std::string>();
            const std::string name = ref.rfind(videos, 0) == 0 ? ref.substr(videos.size()) : "/";
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
              fuzz::broken("a done video item that names a file outside the Videos folder");
          }
      break;
    }
    case 1: {
      put(dir + "/agents/blogger_daily/last_run.json", bytes);
      auto run = boards::get_blogger_daily_run(std::nullopt);
      if (!run && run.error().empty()) fuzz::broken("a run record refused without a reason");
      break;
    }
    case 2: {
      put(dir + "/agents/fan_turn/index_series.json", bytes);
      put(dir + "/research_board.json", bytes);
      for (auto r : {boards::get_index_series(), boards::get_research_board()})
        if (!r && r.error().empty()) fuzz::broken("board data refused without a reason");
      break;
    }
    default: {
      put(dir + "/desktop.json", bytes);
      const desktop::DesktopState st = desktop::load();
      auto again = rec::from_value<desktop::DesktopState>(st.to_json());
      if (!again || again->to_json() != st.to_json()) fuzz::broken("a desktop layout that does not read back");
    }
  }
  return 0;
}
