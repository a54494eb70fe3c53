#pragma once
// Voice entry of a subscription: ffmpeg records the microphone into a WAV
// file, and the outside script voice_extract_subscription.py turns the
// recording into a subscription record.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace voice {

// Whether voice entry can run, and if not why and what to do instead.
struct VoiceAvailability {
  bool ok = false;
  std::string reason;
  std::string fix;
  json to_json() const;
};

// The first ffmpeg that exists: the fixed install places, then every PATH entry.
std::optional<std::string> find_ffmpeg();

VoiceAvailability voice_available();
Status voice_start();
// The subscription record (answer form) read from the script's output.
Result<json> voice_stop_and_extract();
void voice_cancel();

// ffmpeg's arguments for one recording into `wav`.
std::vector<std::string> recorder_args(const std::string& wav);

// Knobs for tests: the fixed ffmpeg places, the recording file, and how long
// a recorder gets to finish after "q" (checks × interval).
struct Tuning {
  std::vector<std::string> fixed_ffmpeg = {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"};
  std::string wav = "/tmp/veskshots_voice.wav";
  int stop_checks = 41;
  std::chrono::milliseconds stop_interval{100};
};
Tuning& tuning();

}  // namespace voice
