/*
 * Creates throwaway folders and, for TempHome, points the process's HOME and XDG variables at one,
 * resetting the settings state at both ends. Each TempHome puts back the HOME it found, so nested
 * ones must end in reverse order, as scopes do.
 */
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config.hpp"

namespace testing_support {

static std::string make_temp() {
  // mkdtemp overwrites the six X's in place, so it needs this writable buffer; if it fails, the
  // path is empty.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
  char* p = ::mkdtemp(tmpl.data());
  return p ? std::string(p) : std::string();
}

TempHome::TempHome() : path_(make_temp()) {
  if (const char* h = std::getenv("HOME")) {
    // Tells a HOME that was unset from one set to empty text, so the destructor can restore
    // either.
    had_home_ = true;
    old_home_ = h;
  }
  ::setenv("HOME", path_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (path_ + "/.local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (path_ + "/.cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (path_ + "/.config").c_str(), 1);
  config::reset_for_tests();
}

TempHome::~TempHome() {
  config::reset_for_tests();
  if (had_home_) ::setenv("HOME", old_home_.c_str(), 1);
  else ::unsetenv("HOME");
  std::error_code ec;
  // A test may have taken away the owner's rights, without which the contents can't be removed.
  // The error code keeps failures from throwing out of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void TempHome::write(const std::string& rel, const std::string& content) const {
  std::filesystem::path p = std::filesystem::path(path_) / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string TempHome::read(const std::string& rel) const {
  // A missing file reads as "", just like an empty one; use exists() to tell them apart.
  std::ifstream f(std::filesystem::path(path_) / rel, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool TempHome::exists(const std::string& rel) const {
  return std::filesystem::exists(std::filesystem::path(path_) / rel);
}

TempDir::TempDir() : path_(make_temp()) {}
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}
void TempDir::write(const std::string& rel, const std::string& content, unsigned mode) const {
  std::filesystem::path p = std::filesystem::path(path_) / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  ::chmod(p.c_str(), mode);
}

unsigned file_mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Drops the file type bits: 0100600 becomes 0600. A failed stat also gives 0.
  return st.st_mode & 07777;
}

void edit_config(const std::function<void(config::AppConfig&)>& f) {
  config::AppConfig c = config::cfg();
  f(c);
  auto st = config::save_cfg(c);
  if (!st) ADD_FAILURE() << "saving the settings failed: " << st.error();
}

}  // namespace testing_support
