/*
 * Binds the voice functions to command names; a failed start is passed on as an error, while a
 * successful start and a cancel answer JSON null.
 */
#include "commands/dispatcher.hpp"
#include "voice/voice.hpp"

namespace voice {

void register_commands(cmd::Table& t) {
  t.task("voice_available", [](cmd::Args&) -> Result<json> { return voice_available().to_json(); });
  t.task("voice_start", [](cmd::Args&) -> Result<json> {
    if (auto st = voice_start(); !st) return Err(st.error());
    return json(nullptr);
  });
  t.task("voice_stop_and_extract", [](cmd::Args&) -> Result<json> { return voice_stop_and_extract(); });
  t.task("voice_cancel", [](cmd::Args&) -> Result<json> {
    voice_cancel();
    return json(nullptr);
  });
}

}  // namespace voice
