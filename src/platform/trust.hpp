#pragma once
// Files the app loads or runs from the user's home folder (the photo bridge
// library and helper) must be the user's own and writable by nobody else;
// otherwise another account could put code into the app.
#include <string>

namespace platform {

// True when `path` (symlinks followed) is a regular file owned by the
// current user and neither group- nor world-writable. On false, `why` says
// what failed.
bool trusted_user_file(const std::string& path, std::string* why = nullptr);

}  // namespace platform
