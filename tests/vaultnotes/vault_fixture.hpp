#pragma once
// A small vault in a fresh home folder: settings pointing at home/Vault and
// home/digest, and helpers to place screenshots and read notes back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "config/config.hpp"
#include "support/temp_home.hpp"
#include "vault/vault.hpp"

namespace vaulttest {

// A screenshot file name the old-entry scan recognises.
inline const std::string kShot = "0A1B2C3D-0000-4000-8000-00000000AB12.png";
// Its bytes: what the app takes for an image.
inline const std::string kShotBytes = testing_support::png_bytes("PNGDATA");

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::edit_config([&](config::AppConfig& c) {
      c.vault_dir = home.path() + "/Vault";
      c.digest_root = home.path() + "/digest";
      c.vault_dialect = "obsidian";
    });
    vault::set_lock_waits_for_tests(std::chrono::milliseconds(2000), std::chrono::milliseconds(300),
                                    std::chrono::milliseconds(20));
  }
  void set_dialect(const std::string& d) {
    testing_support::edit_config([&](config::AppConfig& c) { c.vault_dialect = d; });
  }
  void reset_vault() const { std::filesystem::remove_all(home.path() + "/Vault"); }
  std::string vault_path(const std::string& rel) const { return home.path() + "/Vault/" + rel; }
  // An image in the digest inbox; answers its path.
  std::string inbox_shot(const std::string& name = kShot) const {
    home.write("digest/inbox/" + name, kShotBytes);
    return home.path() + "/digest/inbox/" + name;
  }
  std::string note(const std::string& rel) const { return home.read("Vault/" + rel); }
  void put_note(const std::string& rel, const std::string& text) const { home.write("Vault/" + rel, text); }

  testing_support::TempHome home;
};

}  // namespace vaulttest
