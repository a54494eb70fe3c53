#pragma once
// Helpers shared by the provider, Messages-client and sips stand-in tests:
// scoped environment variables, settings edits, fake tools, fixtures.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace test_env {

using testing_support::ScopedEnv;

// Changes the saved settings (in the current TempHome).
inline void edit_config(const std::function<void(config::AppConfig&)>& f) {
  config::AppConfig c = config::cfg();
  f(c);
  auto st = config::save_cfg(c);
  if (!st) std::abort();
}

inline config::ProviderCfg provider(std::string kind, std::string base, std::string key, std::string model) {
  config::ProviderCfg p;
  p.kind = std::move(kind);
  p.base_url = std::move(base);
  p.api_key = std::move(key);
  p.model = std::move(model);
  return p;
}

inline std::string fixture(const std::string& name) {
  return std::string(VESK_SOURCE_DIR) + "/tests/fixtures/images/" + name;
}

inline std::string standins_dir() { return std::string(VESK_BUILD_DIR) + "/standins"; }

// Points the children's tool folder at `dir` for a scope.
class ScopedTools {
 public:
  explicit ScopedTools(const std::string& dir) : old_(proc::tools_dir()) { proc::set_tools_dir(dir); }
  ~ScopedTools() { proc::set_tools_dir(old_); }

 private:
  std::string old_;
};

// Writes an executable shell script named `name` into `dir`.
inline void write_tool(const testing_support::TempDir& dir, const std::string& name, const std::string& script) {
  dir.write(name, "#!/bin/sh\n" + script, 0755);
}

// A local address where nothing listens.
inline std::string closed_url() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

}  // namespace test_env
