#pragma once
// The fixed identity the updater works from: the feed address, the key that
// signs releases and the version that is running. Small functions, so the
// application manifest can supply them later without touching the updater.
#include <string>

namespace update {

// The update feed: the compiled address, or VESKOS_ENDPOINT_UPDATE_FEED.
std::string feed_endpoint();
// Base64 text of the minisign public-key file that signs every release.
std::string public_key();
// The version of the running application, "0.40.2".
std::string running_version();
// The feed's platform key of this build: operating system, "-", architecture
// ("linux-x86_64" on the x86-64 build).
std::string platform_key();

}  // namespace update
