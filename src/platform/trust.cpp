/*
 * Resolves a path through its symlinks, then tests the target's type, owner and mode in turn; the
 * first test that fails ends the check.
 */
#include "platform/trust.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "lib/fsx.hpp"

namespace platform {

// `why` may be null, and stays untouched when the file passes.
bool trusted_user_file(const std::string& path, std::string* why) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) {
    if (why) *why = fsx::os_error(errno);
    return false;
  }
  struct stat st;
  if (::stat(resolved, &st) != 0) {
    if (why) *why = fsx::os_error(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    if (why) *why = "not a regular file";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    if (why) *why = "not owned by the current user";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    if (why) *why = "writable by group or others";
    return false;
  }
  return true;
}

}  // namespace platform
