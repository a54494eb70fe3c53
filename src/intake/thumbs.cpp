#include "intake/thumbs.hpp"

#include <sys/stat.h>

#include "config/config.hpp"
#include "photos/cache_dir.hpp"

namespace intake {

std::vector<std::string> thumb_candidates(const std::string& uuid) {
  const config::AppConfig c = config::cfg();
  struct Group {
    std::string folder;
    std::vector<const char*> exts;
  };
  const Group groups[] = {
      {c.vault_dir + "/attachments", {"jpeg", "jpg", "png"}},
      {c.digest_root + "/inbox", {"jpeg", "jpg", "png"}},
      {c.digest_root + "/processed", {"jpeg", "jpg", "png"}},
      {config::imports_dir(), {"png", "jpg", "jpeg", "webp", "gif"}},
      {photos::photos_cache_dir(), {"png", "jpg", "jpeg", "heic"}},
  };
  std::vector<std::string> out;
  for (const auto& g : groups)
    for (const char* ext : g.exts) out.push_back(g.folder + "/" + uuid + "." + ext);
  return out;
}

std::optional<std::string> find_thumb(const std::string& uuid) {
  // Identifiers are single file-name stems; anything else would let a
  // caller's text point the lookup at other folders.
  if (uuid.find('/') != std::string::npos || uuid.find('\0') != std::string::npos) return std::nullopt;
  struct stat st;
  for (auto& path : thumb_candidates(uuid))
    if (::stat(path.c_str(), &st) == 0) return std::move(path);
  return std::nullopt;
}

}  // namespace intake
