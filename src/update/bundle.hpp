#pragma once
// Putting a release package in place of the installed application.
//
// On Linux the "bundle" is the install folder: <prefix>/bin/veskshots-app
// beside <prefix>/Resources/..., and the whole <prefix> is replaced.
#include <functional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace update {

struct InstallTarget {
  std::string bundle;      // absolute path of the folder that is replaced
  std::string executable;  // the program inside it, relative ("bin/veskshots-app"); the new bundle must have it
  // Whether this process may change `dir` (default: access(2) with W_OK).
  std::function<bool(const std::string& dir)> writable;
  // Renames a folder: 0 or the errno (default: rename(2)).
  std::function<int(const std::string& from, const std::string& to)> move;
};

// The running program's install folder, found from /proc/self/exe. Fails
// when the program does not run from that layout (a build tree, say), so an
// update can never replace anything else.
Result<InstallTarget> running_bundle();

// Unpacks a gzip-compressed tar archive into the existing folder `dest`,
// dropping the first path component of every entry. Entries with absolute
// paths or "..", and links that lead outside `dest`, are refused.
Status unpack_package(std::string_view archive, const std::string& dest);

// Replaces the bundle with the package's contents: unpack beside it, move
// the old bundle aside, move the new one in (putting the old one back if
// that fails), then remove the old one. Before the old bundle moves, every
// failure leaves it untouched and removes the temporary folders.
Status install_package(std::string_view archive, const InstallTarget& target);

}  // namespace update
