#pragma once
// The python3 interpreter that outside scripts (the video sidecar, the board
// agent) are started with.
#include <string>

namespace video_inbox {

// The first fixed location that exists ("/usr/bin/python3",
// "/opt/homebrew/bin/python3", "/usr/local/bin/python3"), else the bare
// name "python3" for the search path to resolve. Never fails.
std::string py3();

}  // namespace video_inbox
