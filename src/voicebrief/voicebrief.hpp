#pragma once
// The daily voice briefs that the user's own agent chain leaves in
// ~/ElevenLabs: a listing of the back issues, the latest link and the
// special-edition links, and the bytes of one file for the player.
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace cmd {
class Table;
}

namespace voice_brief {

// "{home}/ElevenLabs".
std::string brief_dir();

// "2025-03-01T07:50:12.345Z" for "tts_2025-03-01T07-50-12-345Z.mp3" (a
// trailing "_x1.1" on the stamp allowed); none for any other name.
std::optional<std::string> iso_utc(const std::string& file_name);

// The episode record of one file: path, file_name, iso_utc, size_bytes,
// sped. Error: "{file name}: {why}" when its metadata cannot be read.
Result<json> episode_from(const std::string& path, bool sped);

// The whole listing: dir, latest, latest_error, specials, episodes, warnings.
Result<json> list_briefs();

// The bytes of a file inside the brief folder (links resolved first).
Result<std::string> read_audio(const std::string& path);

// list_voice_briefs, read_voice_brief_audio.
void register_commands(cmd::Table& t);

}  // namespace voice_brief
