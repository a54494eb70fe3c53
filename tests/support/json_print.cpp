/*
 * Writes JSON values as their dump() text, without any indentation.
 */
#include "json_print.hpp"

#include <ostream>

namespace jsonx {
void PrintTo(const ::json& value, std::ostream* os) { *os << value.dump(); }
}  // namespace jsonx
