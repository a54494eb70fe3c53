// The two flags the home cards set on a classification-cache entry: consumed
// (`listened`, hides it from the harvest) and a book's reading state.
#include "classify/cache.hpp"
#include "harvest/harvest.hpp"
#include "lib/log.hpp"
#include "providers/text.hpp"

namespace harvest {

namespace {

std::string short_id(const std::string& uuid) { return providers::text::first_chars(uuid, 8); }

// Sets a key in place (a new key goes last); answers whether anything changed.
bool put(json& entry, const char* key, const json& value) {
  auto it = entry.find(key);
  if (it != entry.end() && *it == value) return false;
  entry[key] = value;
  return true;
}

}  // namespace

Status mark_listened(const std::string& uuid, bool value) {
  auto saved = classify::update_classify_entry(uuid, nullptr, [&](json& entry) {
    if (value) return put(entry, "listened", true);
    return classify::swap_remove(entry, {"listened"}) > 0;
  });
  debug_log("[mark_listened] " + short_id(uuid) + " = " + (value ? "true" : "false"));
  if (!saved) return Err(saved.error());
  return {};
}

Status set_book_status(const std::string& uuid, const std::optional<std::string>& status) {
  std::string refused;
  auto saved = classify::update_classify_cache([&](json& cache) {
    auto it = cache.find(uuid);
    if (it == cache.end()) {
      refused = "uuid " + uuid + " 不在 cache";
      return false;
    }
    if (!it->is_object()) {
      refused = "bad entry";
      return false;
    }
    json& entry = *it;
    if (status == "reading") {
      bool changed = put(entry, "book_status", "reading");
      return classify::swap_remove(entry, {"listened"}) > 0 || changed;
    }
    if (status == "finished") {
      bool changed = put(entry, "book_status", "finished");
      return put(entry, "listened", true) || changed;
    }
    return classify::swap_remove(entry, {"book_status", "listened"}) > 0;
  });
  if (!refused.empty()) return Err(refused);
  debug_log("[book_status] " + short_id(uuid) + " -> " + (status ? "Some(" + json(*status).dump() + ")" : "None"));
  if (!saved) return Err(saved.error());
  return {};
}

}  // namespace harvest
