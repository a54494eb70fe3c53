#include "library/probe.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/fsx.hpp"
#include "lib/utext.hpp"

namespace library {

namespace {

const char* const kProbeName = ".veskos-write-probe";

// Writes "ok" to the probe file and removes it again; whether the write worked.
bool write_probe(const std::string& dir) {
  const std::string probe = join(dir, kProbeName);
  // Never through a link: the probe must not truncate a file elsewhere.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, "ok", 2) == 2;
  if (::close(fd) != 0) ok = false;
  // A probe file left behind is harmless; the answer is the write's.
  ::unlink(probe.c_str());
  return ok;
}

// The pictures in the folder `dir` of the vault `root`; a link leading out of
// it counts for nothing.
uint64_t count_images(const std::string& root, const std::string& dir) {
  auto listed = fsx::list_within(root, dir);
  if (!listed) return 0;
  uint64_t n = 0;
  for (const auto& e : *listed)
    if (image_stem(e.name)) ++n;
  return n;
}

bool entry_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

json VaultProbe::to_json() const {
  json j = json::object();
  j["path"] = path;
  j["exists"] = exists;
  j["writable"] = writable;
  j["has_veskos_data"] = has_veskos_data;
  j["attachment_count"] = attachment_count;
  j["is_obsidian_vault"] = is_obsidian_vault;
  return j;
}

Status require_absolute(const std::string& path) {
  if (path.empty() || path[0] != '/') return Err("知识库路径必须是绝对路径:" + path);
  return {};
}

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::optional<std::string> image_stem(const std::string& name) {
  const size_t dot = name.rfind('.');
  // No dot, or only a leading one (".png" is a hidden file without extension).
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string ext = utext::lower(utext::utf8_lossy(std::string_view(name).substr(dot + 1)));
  if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "heic") return std::nullopt;
  return utext::utf8_lossy(std::string_view(name).substr(0, dot));
}

VaultProbe probe_vault(const std::string& path) {
  VaultProbe p;
  p.path = path;
  p.exists = fsx::is_dir(path);
  p.writable = p.exists && write_probe(path);
  p.attachment_count = count_images(path, join(path, "attachments"));
  p.has_veskos_data = p.attachment_count > 0 || entry_exists(join(path, "_待研究清单.md")) ||
                      fsx::is_dir(join(path, "Knowledge"));
  p.is_obsidian_vault = fsx::is_dir(join(path, ".obsidian"));
  return p;
}

}  // namespace library
