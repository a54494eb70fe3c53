/*
 * Checks how folders are derived from the environment and from the saved settings. Each test sets
 * variables or saves a record, then calls the path functions, which follow the state at the time
 * of the call. Paths are compared as exact text, because they are joined and not cleaned up.
 * TempHome gives the tests that save settings a home folder of their own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config/config.hpp"
#include "support/temp_home.hpp"

using testing_support::TempHome;

namespace {

// Restores the four variables the home folder is taken from.
class EnvGuard {
 public:
  EnvGuard() {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      // An empty optional stands for an unset variable. That must stay apart from an empty string,
      // since the two give different home folders.
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (auto& [n, v] : saved_) {
      if (v) ::setenv(n, v->c_str(), 1);
      else ::unsetenv(n);
    }
  }
  // The order counts: the test below pairs each name with its value by index.
  static constexpr const char* kNames[] = {"HOME", "USERPROFILE", "USER", "USERNAME"};

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(HomeFolder, FallsBackThroughTheEnvironment) {
  EnvGuard g;
  struct Case {
    const char* home;
    const char* profile;
    const char* user;
    const char* username;
    const char* expect;
  };
  // The first variable that is set wins, even when empty: HOME="" gives "" and not "/x".
  // USERPROFILE is used as it is, while a user name goes below /Users, USER before USERNAME. With
  // none set, the shared folder is the answer.
  const Case cases[] = {
      {"/Users/ann", "/x", "u", "v", "/Users/ann"},
      {"", "/x", nullptr, nullptr, ""},
      {nullptr, "C:/P", "bob", nullptr, "C:/P"},
      {nullptr, nullptr, "bob", "carl", "/Users/bob"},
      {nullptr, nullptr, nullptr, "carl", "/Users/carl"},
      {nullptr, nullptr, nullptr, nullptr, "/Users/Shared"},
  };
  for (const auto& c : cases) {
    const char* vals[] = {c.home, c.profile, c.user, c.username};
    for (int i = 0; i < 4; ++i) {
      // A null in the row removes the variable; an empty string sets it to nothing.
      if (vals[i]) ::setenv(EnvGuard::kNames[i], vals[i], 1);
      else ::unsetenv(EnvGuard::kNames[i]);
    }
    EXPECT_EQ(config::home(), c.expect);
  }
  ::setenv("HOME", "/Users/ann", 1);
  EXPECT_EQ(config::data_dir(), "/Users/ann/.veskshots");
  EXPECT_EQ(config::config_path(), "/Users/ann/.veskshots/config.json");
  EXPECT_EQ(config::debug_log_path(), "/Users/ann/.veskshots/debug.log");
  ::setenv("HOME", "", 1);
  // Plain joining with an empty home puts the folder at the root.
  EXPECT_EQ(config::data_dir(), "/.veskshots");
}

TEST(DerivedPaths, NoNormalisation) {
  TempHome home;
  auto c = config::cfg();
  // The trailing slashes are deliberate: "/x/" joined with "/processed" keeps both slashes, while
  // the vault name still finds "Notes" before its final slash.
  c.digest_root = "/x/";
  c.vault_dir = "/Users/ann/Notes/";
  ASSERT_TRUE(config::save_cfg(c));
  EXPECT_EQ(config::processed_dir(), "/x//processed");
  EXPECT_EQ(config::vault_name(), "Notes");
  // None of these ends in a usable folder name, so the name falls back to "Vault".
  for (const char* v : {"", "/", "/a/.."}) {
    c.vault_dir = v;
    ASSERT_TRUE(config::save_cfg(c));
    EXPECT_EQ(config::vault_name(), "Vault") << v;
  }
}

TEST(DerivedPaths, EnabledFolderPaths) {
  using config::SourceCfg;
  SourceCfg blank = SourceCfg::folder("  ");
  SourceCfg off = SourceCfg::folder("/b");
  off.enabled = false;
  std::vector<SourceCfg> list = {SourceCfg::photos(), SourceCfg::folder("/a"), blank, off};
  // Of the four, photos is not a folder, the second folder has only spaces as its path and /b is
  // switched off, which leaves "/a".
  EXPECT_EQ(config::enabled_folder_paths(list), std::vector<std::string>{"/a"});
}

TEST(DerivedPaths, AssetScopeIsSortedAndDeduplicated) {
  TempHome home;
  auto c = config::cfg();
  c.vault_dir = "/v";
  c.digest_root = "/d";
  // A watched folder that is already in the list is listed once.
  c.sources = {config::SourceCfg::folder("/d/inbox"), config::SourceCfg::folder("/w")};
  // /d/inbox already belongs to the list through digest_root, while /w is there only because it is
  // watched.
  c.watch_folders = {"/d/inbox", "/w"};
  ASSERT_TRUE(config::save_cfg(c));
  const std::string h = home.path();
  std::vector<std::string> expect = {h + "/.veskshots/imports",
                                     h + "/.veskshots/photos_cache",
                                     h + "/.veskshots/tmp",
                                     h + "/Pictures/Photos Library.photoslibrary",
                                     "/d/inbox",
                                     "/d/library",
                                     "/d/processed",
                                     "/private/var/folders",
                                     "/v/.plans",
                                     "/v/attachments",
                                     "/var/folders",
                                     "/w"};
  // The temporary home can sort before or after the fixed paths, so the order is settled at run
  // time.
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(config::asset_scope_dirs(), expect);
}

TEST(ScreenshotFolder, ExistsOrAbsent) {
  TempHome home;
  // No pictures folder configured: the Desktop fallback, only when it exists.
  ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
  EXPECT_FALSE(config::mac_screenshot_dir().has_value());
  std::filesystem::create_directories(home.path() + "/Desktop");
  EXPECT_EQ(config::mac_screenshot_dir().value_or(""), home.path() + "/Desktop");
  // A configured pictures folder wins: its Screenshots folder, or absent when missing.
  home.write(".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Pics\"\n");
  // The Desktop folder still exists at this point, so an absent result shows that a configured
  // folder shuts off the fallback.
  EXPECT_FALSE(config::mac_screenshot_dir().has_value());
  std::filesystem::create_directories(home.path() + "/Pics/Screenshots");
  // $HOME in the file was expanded to the temporary home, and Screenshots added behind it.
  EXPECT_EQ(config::mac_screenshot_dir().value_or(""), home.path() + "/Pics/Screenshots");
}

}  // namespace
