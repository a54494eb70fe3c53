#pragma once
#include <string>
#include <string_view>

// Echoes one line to standard error and appends it to debug.log in the data
// directory (mode 0600 when created). Never fails; never creates the folder.
void debug_log(std::string_view msg);

// Where debug_log appends, asked on every line (the data directory follows
// HOME). The shared layer knows nothing of the data directory: config hands
// its path function down as the program starts; until then lines go to
// standard error only.
using LogPathFn = std::string (*)();
void set_debug_log_path(LogPathFn path);
