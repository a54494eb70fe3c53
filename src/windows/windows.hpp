#pragma once
// The side windows beside the main one (blogger daily, research board, board
// manager, recipe app) and the recipe cards of the recipe web app. A side
// window is built on its first request and shown again on later ones; the
// window work itself goes through the application handle, so nothing here
// needs the GUI toolkit.
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace cmd {
class Table;
}

namespace windows {

// The recipe web app's public https address.
std::string recipe_app_url();

// The blogger-daily tab named by `kind` (absent: "home"), or the refusal.
Result<std::string> blogger_tab(const std::optional<std::string>& kind);

Result<json> open_blogger_daily(app::AppHandle& h, const std::string& tab);
Result<json> open_research_board(app::AppHandle& h);
Result<json> open_vesk_manager(app::AppHandle& h);
Result<json> open_kitra(app::AppHandle& h);

// The recipes answer of the recipe web app, passed through unchanged.
Result<json> get_recipe_cards();

void register_commands(cmd::Table& t);

}  // namespace windows
