#pragma once
// The application manifest: identity, version, the window list, the update
// feed and its verification key, the static asset-protocol scope and the
// outside services the pages may connect to. The values are the data files
// under manifest/, compiled into the program and read here.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"

namespace manifest {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};
// Strict semantic-version reading: "0.40.2", "1.2.3-rc.1+abc".
Result<SemVer> parse_version(std::string_view text);

struct Package {
  std::string name, authors, description;
  static Package read_record(rec::In& in);
};

struct WindowDef {
  std::string label, url, title;
  uint32_t width = 800, height = 600, min_width = 0, min_height = 0;
  bool center = true;
  std::string title_bar_style = "visible";  // or "overlay"
  bool hidden_title = false;
  static WindowDef read_record(rec::In& in);
};

struct OutsideService {
  std::string name;  // endpoint override name (VESKOS_ENDPOINT_<name>)
  std::string url;
  static OutsideService read_record(rec::In& in);
};

struct AppManifest {
  std::string product_name, version, identifier;
  SemVer semver;
  Package package;
  std::vector<WindowDef> windows;
  std::vector<std::string> asset_protocol_scope;  // "/dir/**" patterns
  std::vector<std::string> image_hosts;           // where the page's pictures may come from
  std::vector<OutsideService> outside_services;
  std::vector<std::string> update_endpoints;
  std::string update_pubkey;
};

// The compiled-in texts of manifest/app.json and manifest/capability.json.
std::string_view app_json_text();
std::string_view capability_json_text();

// Reads and checks an application manifest text (the version must parse).
Result<AppManifest> parse_app(std::string_view text);

// The compiled-in manifest, read once. A build whose data does not parse
// throws std::runtime_error here (the manifest test keeps that from shipping).
const AppManifest& app();

std::string product_name();
std::string version();
std::string identifier();
// The update feed as configured, and the address actually asked (the
// VESKOS_ENDPOINT_UPDATE_FEED override applied).
std::vector<std::string> update_endpoints();
std::string update_feed_url();
// Base64 of the minisign public-key file updates are verified against.
std::string update_pubkey();

// The content-security policy of the app's own pages: scripts only from the
// app's scheme, connections only to the outside services above, pictures
// only from the image hosts.
std::string content_security_policy();

// The addresses the page calls itself, by service name, with the same
// VESKOS_ENDPOINT_<NAME> overrides as the policy above: the host hands this
// table to its pages, so a service the policy allows is the one called.
json page_endpoints();

// The one app page that may be framed: it becomes the document an outside
// agent wrote (the research board snapshot), so it is served with its own
// policy: sandboxed to an opaque origin (no way into the app's pages, its
// storage or its bridge), its inline scripts allowed, and no connections.
inline constexpr std::string_view kSnapshotFramePage = "/snapshot-frame.html";
std::string snapshot_frame_policy();

}  // namespace manifest
