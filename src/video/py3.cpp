#include "video/py3.hpp"

#include <sys/stat.h>

namespace video_inbox {

std::string py3() {
  // Whether the file can be run is left to the start itself.
  for (const char* p : {"/usr/bin/python3", "/opt/homebrew/bin/python3", "/usr/local/bin/python3"}) {
    struct stat st;
    if (::stat(p, &st) == 0) return p;
  }
  return "python3";
}

}  // namespace video_inbox
