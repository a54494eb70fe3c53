#pragma once
// Where the photo bridge's files are looked for, in this order, on every call:
//   1. "<exe dir>/../Resources/<name>"  (installed: <prefix>/bin + <prefix>/Resources)
//   2. "<exe dir>/Resources/<name>"     (build tree: build/<exe> + build/Resources)
//   3. "<home>/VeskShots/scripts/<name>", only when it is the user's own file
//      and writable by nobody else.
#include <optional>
#include <string>
#include <vector>

namespace photos {

// The folder of the running executable, when it can be told.
std::optional<std::string> exe_dir();
// The candidate paths of a bridge file, in search order.
std::vector<std::string> bundled_candidates(const std::string& name);
// The first candidate present (any kind of entry), or nothing.
std::optional<std::string> locate_bundled(const std::string& name);

}  // namespace photos
