#pragma once
// The home both hostile suites start from: a fixed clock, a vault at
// home/Vault and the digest folders at home/digest, and screenshots to file.
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace hostile {

struct Home {
  testing_support::ScopedEnv tz{"TZ", "UTC"};
  testing_support::ScopedEnv now{"VESKOS_NOW", "2026-03-04T12:00:00Z"};
  testing_support::TempHome home;
  std::string vault = home.path() + "/Vault";

  Home() {
    testing_support::edit_config([&](config::AppConfig& c) {
      c.vault_dir = vault;
      c.digest_root = home.path() + "/digest";
    });
  }
  // A screenshot to file, at home/src/{name}.
  std::string source(const std::string& name) const {
    home.write("src/" + name, testing_support::png_bytes("PNG bytes"));
    return home.path() + "/src/" + name;
  }
};

}  // namespace hostile
