#pragma once
// Being told that a file changed, where the platform can tell: GIO's file
// monitor (inotify here), which also follows a file that does not exist yet,
// nor its folder. Callers that poll keep polling; this only makes a change
// known within seconds.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class FileWatch {
 public:
  // Watches `path`. Its creation, a write, a replacement or its removal
  // calls `on_change` on the watch's own thread once the file has been
  // quiet for `quiet`, so a burst of writes (a line appended in pieces, a
  // copy) is one call made after the last of them.
  FileWatch(std::string path, std::function<void()> on_change,
            std::chrono::milliseconds quiet = std::chrono::milliseconds(1000));
  // Stops the watch and waits for its thread; no call is made after it.
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  const std::string& path() const { return path_; }
  // False when the platform could not watch the path (no call will come).
  bool watching() const;

  struct State;  // the watch thread's, defined where the watch is made

 private:
  std::string path_;
  std::unique_ptr<State> state_;
};

}  // namespace platform
