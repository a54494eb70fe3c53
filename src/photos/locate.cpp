/*
 * Finds the bridge's files by trying a fixed list of paths afresh on each call. exe_dir gives the
 * base of the candidates beside the executable, and they are left out when it cannot be told; the
 * home folder comes last. locate_bundled takes the first path that exists, but puts the home one
 * through an ownership check and moves on if that refuses it.
 */
#include "photos/locate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <set>

#include "config/paths.hpp"
#include "lib/log.hpp"
#include "platform/trust.hpp"

namespace photos {

std::optional<std::string> exe_dir() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // For "/app" the last slash is at 0, and cutting there would leave an empty string instead of
  // the root.
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

static std::string home_candidate(const std::string& name) { return config::home() + "/VeskShots/scripts/" + name; }

std::vector<std::string> bundled_candidates(const std::string& name) {
  std::vector<std::string> out;
  if (auto dir = exe_dir()) {
    // With the root as base this gives "/Resources/..." and not a doubled slash.
    const std::string base = *dir == "/" ? "" : *dir;
    out.push_back(base + "/../Resources/" + name);
    out.push_back(base + "/Resources/" + name);
  }
  out.push_back(home_candidate(name));
  return out;
}

// Says once per path why a file in the home folder is not used.
static void note_untrusted(const std::string& path, const std::string& why) {
  static std::mutex mu;
  static std::set<std::string> told;
  std::lock_guard<std::mutex> g(mu);
  // Path and reason together form the key, so a file refused later for another reason is logged
  // again.
  if (!told.insert(path + "\n" + why).second) return;
  debug_log("[photos] 不使用 " + path + ":" + why + "(须为本人所有且他人不可写)");
}

std::optional<std::string> locate_bundled(const std::string& name) {
  const std::string home = home_candidate(name);
  for (const auto& path : bundled_candidates(name)) {
    struct stat st;
    // stat follows symbolic links and tests presence only, not the kind of entry.
    if (::stat(path.c_str(), &st) != 0) continue;
    if (path == home) {
      // Code from the home folder runs inside the app: only the user's own.
      std::string why;
      if (!platform::trusted_user_file(path, &why)) {
        note_untrusted(path, why);
        continue;
      }
    }
    return path;
  }
  return std::nullopt;
}

}  // namespace photos
