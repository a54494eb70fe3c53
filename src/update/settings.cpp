#include "update/settings.hpp"

#include "app_manifest.hpp"

namespace update {

namespace {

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

// The feed, key and version are the application manifest's.
std::string feed_endpoint() { return manifest::update_feed_url(); }

std::string public_key() { return manifest::update_pubkey(); }

std::string running_version() { return manifest::version(); }

std::string platform_key() { return std::string("linux-") + kArch; }

}  // namespace update
