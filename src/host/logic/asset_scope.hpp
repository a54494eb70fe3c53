#pragma once
// The local-file protocol's scope: the folders whose files the app's own
// pages may read through asset://localhost/<percent-encoded absolute path>.
// A file is served only when its real path (symlinks resolved) lies inside
// the real path of a scope folder; the scope only grows while the app runs.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace assetscope {

inline constexpr std::string_view kOrigin = "asset://localhost";

struct Decision {
  int status = 403;        // 200, 403 or 404
  std::string real_path;   // the file to serve when 200
  std::string reason;      // why not, for the response body and the log
};

class Scope {
 public:
  // Adds `dir` and everything below it. The folder need not exist yet.
  Status allow_dir(const std::string& dir);
  // Adds a manifest pattern: "/dir/**" (or a plain folder).
  Status allow_pattern(const std::string& pattern);
  std::vector<std::string> roots() const;

  // Decides a request address; `from_local_page` is whether the asking page
  // is one of the app's own (requests from any other page are refused).
  Decision check(std::string_view url, bool from_local_page) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> roots_;
};

// The decoded absolute path of an asset address, or an error when it is not
// one (wrong origin, not absolute, a "." or ".." segment, a NUL byte).
Result<std::string> decode_asset_path(std::string_view url);

}  // namespace assetscope
