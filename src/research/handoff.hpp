#pragma once
#include <string>

#include "lib/result.hpp"

namespace research {

// The Markdown seed for a deep conversation about one screenshot with an
// outside coding assistant: image path, caption, the user's note, the plan
// already written, and where the finished document goes. Error
// "uuid {} 不在 classify cache 里".
Result<std::string> start_research(const std::string& uuid);

}  // namespace research
