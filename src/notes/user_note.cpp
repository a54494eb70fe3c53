// The user's own note on a screenshot, kept with its classification-cache
// entry where the todo list, the harvest and the research view read it.
#include <string>

#include "classify/cache.hpp"
#include "clock/clock.hpp"
#include "lib/log.hpp"
#include "lib/utext.hpp"
#include "notes/notes.hpp"
#include "providers/text.hpp"

namespace notes {

namespace {

// Sets a key in place (new keys go last); answers whether the value changed.
bool put(json& entry, const char* key, const std::string& value) {
  auto it = entry.find(key);
  if (it != entry.end() && *it == value) return false;
  entry[key] = value;
  return true;
}

}  // namespace

Status save_user_note(const std::string& uuid, const std::string& note) {
  const std::string trimmed = utext::trim(note);
  auto saved = classify::update_classify_entry(
      uuid, [&] { return json{{"uuid", uuid}, {"category", ""}, {"caption", ""}}; },
      [&](json& entry) {
        if (trimmed.empty()) return classify::swap_remove(entry, {"user_note", "noted_at"}) > 0;
        bool changed = put(entry, "user_note", trimmed);
        changed |= put(entry, "noted_at", vesk::clock::today_local());
        return changed;
      });
  debug_log("[save_user_note] " + providers::text::first_chars(uuid, 8) + " note_len=" + std::to_string(note.size()));
  if (!saved) return Err(saved.error());
  return {};
}

}  // namespace notes
