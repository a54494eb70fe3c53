#pragma once
// Errors are values: every fallible operation returns Result<T>, whose error
// side is the user-facing text.
#include <string>
#include <tl/expected.hpp>

template <class T>
using Result = tl::expected<T, std::string>;
using Status = tl::expected<void, std::string>;

inline tl::unexpected<std::string> Err(std::string msg) { return tl::unexpected<std::string>(std::move(msg)); }
