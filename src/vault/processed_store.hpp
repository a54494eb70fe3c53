#pragma once
// processed.json: which screenshots have left the inbox, how, and where their
// drawer entry lives. Every writer of this process changes it through
// update_processed, so concurrent writers never drop each other's records.
#include <functional>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vault {

// Holds the file's lock, re-reads the file (an empty object when it is
// missing or cannot be parsed), lets `change` edit the object and, when it
// answers true, writes it back pretty-printed through a temporary file and a
// rename. A file that could not be parsed is first copied aside; one that
// could not be read at all is left alone and the write refused.
// Take this lock before the inbox lock, never while holding it.
Status update_processed(const std::function<bool(json& processed)>& change);

// A processed record: action, category (or null), today's local date and the
// category's drawer location (null without a category or a drawer note).
json processed_record(const std::string& action, const std::optional<std::string>& category);

}  // namespace vault
