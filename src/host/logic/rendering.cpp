/*
 * Turns two override strings and a probe of the device folder into one drawing mode; the probe
 * opens each candidate node, because a listed node may still refuse this process.
 */
#include "host/logic/rendering.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace host {

Rendering choose_rendering(const char* forced, const char* always_software, bool render_node) {
  if (forced && std::strcmp(forced, "gpu") == 0) return Rendering::Gpu;
  if (forced && std::strcmp(forced, "software") == 0) return Rendering::Software;
  // An unknown `forced` value, such as "GPU" in capitals, is ignored and lands here.
  if (always_software && *always_software && std::strcmp(always_software, "0") != 0) return Rendering::Software;
  return render_node ? Rendering::Gpu : Rendering::Software;
}

bool render_node_usable(const std::string& dri_dir) {
  DIR* d = ::opendir(dri_dir.c_str());
  if (!d) return false;
  bool usable = false;
  while (!usable) {
    struct dirent* e = ::readdir(d);
    if (!e) break;
    // Seven characters are compared, so "renderD128" is tried and "card0" is skipped.
    if (std::strncmp(e->d_name, "renderD", 7) != 0) continue;
    int fd = ::open((dri_dir + "/" + e->d_name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      usable = true;
      ::close(fd);
    }
  }
  ::closedir(d);
  return usable;
}

}  // namespace host
