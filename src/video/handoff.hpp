#pragma once
// Hands a video to the user's coding agent: an interactive session in a
// project's working folder with a first prompt, through the agent's desktop
// app, its URL-handler app, or a new terminal window running the `claude`
// command-line tool.
#include <string>

#include "lib/result.hpp"

namespace video_inbox {

Status go(const std::string& project_name, const std::string& message);

// The terminal's command line: change to the folder, then run `claude` with
// the prompt file's content as its one argument; both paths quoted so every
// character in them is taken literally.
std::string terminal_line(const std::string& folder, const std::string& prompt_file);
// The four-line script that has the terminal run `line` in a new window.
std::string terminal_script(const std::string& line);

// Tests point the desktop app's location elsewhere ("/Applications/Claude.app" in use).
void set_desktop_app_for_tests(const std::string& path);

}  // namespace video_inbox
