/*
 * Decodes an asset address into an absolute path and decides whether a page may read the file
 * there. A check first decodes the address by text rules alone, then resolves symlinks on disk and
 * compares the result with the scope folders, which are resolved again at that moment. The folder
 * list is the only shared state: a mutex guards it, and a check works on a copy, so the lock is
 * not held during file system calls.
 */
#include "host/logic/asset_scope.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include <glib.h>

namespace assetscope {

namespace {

std::optional<std::string> real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

bool inside(const std::string& path, const std::string& root) {
  // "/" is the one root that ends in a slash; the test below would look for a second slash and
  // refuse "/etc".
  if (root == "/") return !path.empty() && path[0] == '/';
  // The byte after the root must be a slash: under "/a/b", the path "/a/b/c" is inside and "/a/bc"
  // is not.
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

std::string strip_trailing_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Status Scope::allow_dir(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return Err("not an absolute path: " + dir);
  // realpath takes a C string and would stop at the NUL, so the folder resolved would differ from
  // the one stored.
  if (dir.find('\0') != std::string::npos) return Err("path holds a NUL byte");
  std::string d = strip_trailing_slashes(dir);
  std::lock_guard<std::mutex> g(mu_);
  for (const auto& r : roots_)
    if (r == d) return {};
  roots_.push_back(d);
  return {};
}

Status Scope::allow_pattern(const std::string& pattern) {
  std::string p = pattern;
  if (p.size() >= 3 && p.compare(p.size() - 3, 3, "/**") == 0) p.resize(p.size() - 3);
  if (p.find_first_of("*?[") != std::string::npos) return Err("unsupported scope pattern: " + pattern);
  return allow_dir(p.empty() ? "/" : p);
}

std::vector<std::string> Scope::roots() const {
  std::lock_guard<std::mutex> g(mu_);
  return roots_;
}

Result<std::string> decode_asset_path(std::string_view url) {
  if (url.substr(0, kOrigin.size()) != kOrigin || url.size() == kOrigin.size() || url[kOrigin.size()] != '/')
    return Err("not an asset address");
  std::string_view rest = url.substr(kOrigin.size() + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string raw(rest);
  gchar* dec = g_uri_unescape_string(raw.c_str(), nullptr);  // NULL for a "%00" or a bad escape
  if (!dec) return Err("bad percent-encoding");
  std::string path(dec);
  g_free(dec);
  // Both spellings work: "/home/u" after the origin loses its slash above and gets it back here,
  // while "/%2Fhome%2Fu" decodes with its own.
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Segments are tested after decoding, so "%2e%2e" is caught as well as "..".
    std::string_view seg(path.data() + start, end - start);
    if (seg == ".." || seg == ".") return Err("relative path segment");
    start = end + 1;
  }
  return path;
}

Decision Scope::check(std::string_view url, bool from_local_page) const {
  Decision d;
  if (!from_local_page) {
    d.reason = "only the app's own pages may read local files";
    return d;
  }
  auto path = decode_asset_path(url);
  if (!path) {
    d.reason = path.error();
    return d;
  }
  std::vector<std::string> roots = this->roots();
  auto real = real_path(*path);
  if (real) {
    for (const auto& r : roots) {
      auto rr = real_path(r);
      if (!rr || !inside(*real, *rr)) continue;
      struct stat st{};
      if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        d.status = 404;
        d.reason = "not a file";
        return d;
      }
      d.status = 200;
      d.real_path = *real;
      return d;
    }
    d.reason = "outside the asset scope";
    return d;
  }
  // No such file: a path inside the scope is missing (404), any other is
  // refused without saying whether it exists.
  for (const auto& r : roots) {
    auto rr = real_path(r);
    std::string p = strip_trailing_slashes(*path);
    // The path may be spelled through a symlinked root or through its real location, so both forms
    // are tried; a root that does not exist has only the first.
    if (inside(p, r) || (rr && inside(p, *rr))) {
      d.status = 404;
      d.reason = "no such file";
      return d;
    }
  }
  d.reason = "outside the asset scope";
  return d;
}

}  // namespace assetscope
