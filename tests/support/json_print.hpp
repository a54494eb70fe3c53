#pragma once
// How a failed assertion shows a JSON value: its compact text. Declared once
// here (and in the suites' precompiled header) so no test source instantiates
// the test framework's generic printers for the JSON type.
#include <iosfwd>

#include "lib/json.hpp"

namespace jsonx {
void PrintTo(const ::json& value, std::ostream* os);
}
