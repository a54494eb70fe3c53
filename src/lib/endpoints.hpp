#pragma once
// Every outside service address has a compiled default and an override in
// the environment, VESKOS_ENDPOINT_<NAME>, read here and nowhere else.
#include <string>

namespace endpoints {

// The override's value when set and not blank (a trailing "/" removed),
// otherwise `compiled_default`.
std::string base(const char* name, const std::string& compiled_default);

}  // namespace endpoints
