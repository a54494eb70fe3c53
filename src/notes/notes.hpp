#pragma once
// The user's own writing about screenshots: event notes that gather several
// screenshots into one vault note, and the short personal note kept with a
// screenshot's entry in the classification cache.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "vault/dialect.hpp"

namespace notes {

// ---- Event notes ---------------------------------------------------------

// The file stem of an event note: the ASCII letters, digits, spaces and
// hyphens of the (already trimmed) title, lower-cased, its words joined by
// single hyphens; "event-" and the first eight characters of the first
// identifier when nothing is left.
std::string event_slug(std::string_view title, std::string_view first_uuid);

// One screenshot's section of an event note.
struct EventSection {
  std::string uuid;
  std::optional<std::string> image;  // its image's file name in the vault's attachments, when there
  std::string caption;               // trimmed; empty when the entry has none
};

// The whole note: front matter, heading, then one section per screenshot,
// its image embedded as the drawer notes embed theirs in `dialect`.
std::string event_note_text(const std::vector<EventSection>& sections, const std::string& title,
                            const std::string& slug, const std::string& date, const dialect::Dialect& dialect);

// Writes the event note of `uuids` (all must have cache entries) under the
// vault's "wiki/Events" folder and marks those screenshots listened. An
// image found outside the vault is copied into its attachments first (not
// that of a screenshot marked sensitive, which gets no image). An
// existing note is never replaced: the next free "<slug>-N.md" is used.
// Answers the note's path.
Result<std::string> merge_to_event(const std::vector<std::string>& uuids, const std::string& title);

// ---- User notes ----------------------------------------------------------

// Stores the trimmed note with the screenshot's entry (user_note and its
// local date noted_at), or removes both when the note is blank. Fails only
// when the cache cannot be written, so the editor never believes a lost
// note was saved.
Status save_user_note(const std::string& uuid, const std::string& note);

}  // namespace notes
