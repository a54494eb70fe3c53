#pragma once
// The harvest: what the home cards and the inbox's harvest canvas show of the
// classified screenshots (songs, images, things to watch, notes, tickers,
// events, books, own work, research plans) and a few filing counts. Built
// fresh on every call from the classification cache, processed.json and the
// vault's plans folder; nothing here writes except the two flag commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace cmd {
class Table;
}

namespace harvest {

// A six-digit code standing alone among digits, else the first run of 2 to 5
// ASCII capitals that is not a common non-ticker abbreviation.
std::optional<std::string> extract_ticker(std::string_view text);

// "{dir}/{uuid}.jpeg", ".jpg" or ".png", the first that exists (links
// followed). Identifiers that could leave the folder find nothing.
std::optional<std::string> first_existing_image(const std::string& dir, const std::string& uuid);

// The whole answer: ten keys in fixed order. `keys` absent or empty fills
// every list; otherwise only the named ones (stats always).
json get_harvest(const std::optional<std::vector<std::string>>& keys);

// Sets (true) or removes (false) the entry's `listened` flag; unknown
// identifiers are left alone.
Status mark_listened(const std::string& uuid, bool value);

// "reading", "finished" (also hides the book) or anything else (clears both).
// Errors: "uuid {} 不在 cache", "bad entry".
Status set_book_status(const std::string& uuid, const std::optional<std::string>& status);

void register_commands(cmd::Table& t);

}  // namespace harvest
