/*
 * Names the export folder under the data folder; nothing creates it here.
 */
#include "photos/cache_dir.hpp"

#include "config/paths.hpp"

namespace photos {
std::string photos_cache_dir() { return config::data_dir() + "/photos_cache"; }
}  // namespace photos
