// The update feed's release manifest, its versions and dates on arbitrary
// feed answers: a manifest or a reason, never a crash; a version read from
// a manifest writes out as text that reads back as the same version, and a
// read manifest always names a package or says why it has none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common.hpp"
#include "update/manifest.hpp"
#include "update/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)update::valid_rfc3339(text);
  if (auto v = update::parse_version(text)) {
    auto again = update::parse_version(v->str());
    if (!again || again->str() != v->str() || !(*again == *v)) fuzz::broken("a version does not read back");
  }
  auto m = update::parse_manifest(text);
  if (!m) {
    if (m.error().empty()) fuzz::broken("a refused manifest without a reason");
    return 0;
  }
  auto again = update::parse_version(m->version.str());
  if (!again || !(*again == m->version)) fuzz::broken("a manifest's version does not read back");
  for (const char* platform : {"linux-x86_64", "darwin-aarch64", ""}) {
    auto pkg = m->package_for(platform);
    if (!pkg && pkg.error().empty()) fuzz::broken("no package and no reason");
  }
  return 0;
}
