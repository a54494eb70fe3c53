#pragma once
// The release manifest that the update feed serves ("latest.json").
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/record.hpp"
#include "lib/result.hpp"
#include "update/semver.hpp"

namespace update {

// One package of the manifest: where it is and its minisign signature
// (Base64 of the signature file's text).
struct PackageRef {
  std::string url;
  std::string signature;
  static PackageRef read_record(rec::In& in);
};

struct ReleaseManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, PackageRef>> platforms;
  std::optional<PackageRef> package;  // the top-level url and signature, used when `platforms` is absent

  // The package for a platform key ("linux-x86_64"); a missing entry is an error.
  Result<PackageRef> package_for(const std::string& platform_key) const;
};

// Reads a manifest: `version` (or `name` in its place, leading "v"s
// dropped), optional `notes`, `pub_date` (RFC 3339) and `platforms`, else a
// top-level `url` and `signature`. Any fault rejects the whole manifest.
Result<ReleaseManifest> parse_manifest(std::string_view text);

// "2024-05-01T10:20:30Z", "2024-05-01T10:20:30.5+08:00": full date, time and offset.
bool valid_rfc3339(std::string_view s);

}  // namespace update
