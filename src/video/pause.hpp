#pragma once
// The video inbox's pauses (between transcription polls, between readings
// of the links file's time). VESKOS_VIDEO_PAUSE_MS, a whole number of
// milliseconds, replaces every one of them, so scripted runs and tests
// through the command tool never sit through real waits.
#include <chrono>
#include <cstdlib>
#include <string>

namespace video_pause {

inline std::chrono::milliseconds effective(std::chrono::milliseconds in_use) {
  const char* v = std::getenv("VESKOS_VIDEO_PAUSE_MS");
  if (!v || !*v) return in_use;
  char* end = nullptr;
  const long long ms = std::strtoll(v, &end, 10);
  if (*end != '\0' || ms < 0) return in_use;
  return std::chrono::milliseconds(ms);
}

}  // namespace video_pause
