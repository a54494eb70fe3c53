#pragma once
// Decoding the bytes the photo bridge and its helper hand back.
#include <string>
#include <string_view>

namespace photos {

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace photos
