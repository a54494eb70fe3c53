#pragma once
// Gives a test its own HOME (and XDG folders) in a fresh temporary folder,
// with the settings cache forgotten, and removes it afterwards.
#include <functional>
#include <string>

#include "config/settings.hpp"

namespace testing_support {

// Changes the saved settings of the current home folder; a failed save fails the test.
void edit_config(const std::function<void(config::AppConfig&)>& f);

class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::string& path() const { return path_; }
  std::string data_dir() const { return path_ + "/.veskshots"; }
  // Writes a file below the home folder (parents created).
  void write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;

 private:
  std::string path_;
  std::string old_home_;
  bool had_home_ = false;
};

// A fresh temporary folder removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }
  void write(const std::string& rel, const std::string& content, unsigned mode = 0644) const;

 private:
  std::string path_;
};

// Mode bits of a file (e.g. 0600).
unsigned file_mode(const std::string& path);

// What the app takes for an image (a PNG's signature), followed by `tag` so
// copies can be told apart.
inline std::string png_bytes(const std::string& tag = "") { return std::string("\x89PNG\r\n\x1a\n", 8) + tag; }

}  // namespace testing_support
