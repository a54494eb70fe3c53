#include "intake/thumbs.hpp"

#include <sys/stat.h>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "photos/cache_dir.hpp"

namespace intake {

std::vector<std::string> thumb_candidates(const std::string& uuid) {
  const config::AppConfig c = config::cfg();
  struct Group {
    std::string folder;
    std::vector<const char*> exts;
  };
  const Group groups[] = {
      // Filed folder-import shots keep their webp and gif extensions (the
      // import store's copy is deleted once the attachment exists).
      {c.vault_dir + "/attachments", {"jpeg", "jpg", "png", "webp", "gif"}},
      {c.digest_root + "/inbox", {"jpeg", "jpg", "png", "webp", "gif"}},
      {c.digest_root + "/processed", {"jpeg", "jpg", "png", "webp", "gif"}},
      {config::imports_dir(), {"png", "jpg", "jpeg", "webp", "gif"}},
      {photos::photos_cache_dir(), {"png", "jpg", "jpeg", "heic"}},
  };
  // One safe file-name component: a photo-library id "<UUID>/L0/001" is
  // looked up as "<UUID>_L0_001", and no identifier points elsewhere.
  const std::string stem = fsx::safe_component(uuid);
  std::vector<std::string> out;
  for (const auto& g : groups)
    for (const char* ext : g.exts) out.push_back(g.folder + "/" + stem + "." + ext);
  return out;
}

std::optional<std::string> find_thumb(const std::string& uuid) {
  struct stat st;
  for (auto& path : thumb_candidates(uuid))
    if (::stat(path.c_str(), &st) == 0) return std::move(path);
  return std::nullopt;
}

}  // namespace intake
