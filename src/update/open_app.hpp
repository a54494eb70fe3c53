#pragma once
// Opening another application by name through the desktop's application
// launcher: the installed application whose name matches is started.
#include <string>

#include "lib/result.hpp"

namespace update {

// Fails with "open -a {name} failed: {reason}" when no installed application
// has that name or its launch fails, and "spawn open: {reason}" when the
// launcher itself cannot run.
Status open_app(const std::string& name);

}  // namespace update
