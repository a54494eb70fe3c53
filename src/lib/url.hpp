#pragma once
#include <string>
#include <string_view>

// RFC 3986 percent-encoding: unreserved bytes kept, every other byte %XX.
std::string url_encode(std::string_view s);
// The same appended to `out`.
void url_encode_into(std::string& out, std::string_view s);
