#pragma once
#include <string_view>

// Echoes one line to standard error and appends it to debug.log in the data
// directory (mode 0600 when created). Never fails; never creates the folder.
void debug_log(std::string_view msg);
