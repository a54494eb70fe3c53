#include "update/settings.hpp"

#include "lib/endpoints.hpp"

namespace update {

namespace {

constexpr const char* kFeed = "https://github.com/veskhq/veskos/releases/latest/download/latest.json";

// minisign public key F8757CDF8499ADF2; the secret half never enters the repository.
constexpr const char* kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjg3NTdDREY4NDk5QURGMgpSV1R5clptRTMzeDErQnZrNENJV003"
    "T2RBcVhVb0E4VWUyMHpEME9IYVNXSEl1LzJqK2dXdHl1bwo=";

constexpr const char* kVersion = "0.40.2";

constexpr const char* kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "i686";
#elif defined(__arm__)
    "armv7";
#else
    "unknown";
#endif

}  // namespace

std::string feed_endpoint() { return endpoints::base("UPDATE_FEED", kFeed); }

std::string public_key() { return kPublicKey; }

// The build's VESK_VERSION is the build system's own project number, not the
// application's version, so the application's version is kept here.
std::string running_version() { return kVersion; }

std::string platform_key() { return std::string("linux-") + kArch; }

}  // namespace update
