#pragma once
// The update machinery: read the feed, decide, download, verify, install,
// restart. Every check and install builds a fresh updater; nothing is kept
// between calls.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "update/bundle.hpp"
#include "update/semver.hpp"

namespace update {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // the update feed; every address must be HTTPS
  std::string public_key;              // Base64 of a minisign public-key file
  std::string current_version;
  std::string target;   // platform key of the feed's `platforms`
  std::string ca_file;  // PEM file of trusted CAs instead of the system store (tests)
  // Every request is bounded as a whole, so a feed that drips its answer
  // cannot hold the updater. The package is a file: it gets more time and
  // room than the feed's small answer (which has the usual answer limit).
  std::chrono::seconds timeout{std::chrono::minutes(1)};            // each feed request; tests shorten it
  std::chrono::seconds download_timeout{std::chrono::minutes(30)};  // the package download
  uint64_t max_package = uint64_t{256} << 20;
};

// The running application's settings: the feed, the compiled key, "0.40.2", this platform.
UpdaterConfig production_config();

// A newer release on offer.
struct Release {
  Version version;
  std::string url;
  std::string signature;
};

class Updater {
 public:
  // Fails when no endpoint is configured, an endpoint is not HTTPS, or the
  // running version does not parse.
  static Result<Updater> build(UpdaterConfig cfg);

  // Asks the feed: a newer release, nothing (204, or a version not above the
  // running one), or a failure.
  Result<std::optional<Release>> check() const;
  // The package's bytes, whole. A status outside 2xx fails with its code and reason.
  Result<std::string> download(const Release& release) const;
  // The package's signature against the configured key.
  Status verify(std::string_view package, const Release& release) const;

 private:
  UpdaterConfig cfg_;
  Version current_;
  std::string user_agent() const;
};

// The command flows. `check_for_update`: the offered version text or null.
Result<json> check_for_update(const UpdaterConfig& cfg);

// `install_update`: null when nothing newer is offered; otherwise download,
// verify, install into the bundle that `locate` names and call `restart`.
// Only one install runs at a time; another one meanwhile fails at once.
Result<json> install_update(const UpdaterConfig& cfg, const std::function<Result<InstallTarget>()>& locate,
                            const std::function<void()>& restart);

}  // namespace update
