#pragma once
#include <string>

namespace photos {
// Folder into which images exported from the photo library are written.
std::string photos_cache_dir();
}  // namespace photos
