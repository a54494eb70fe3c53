#pragma once
// Opening another application by name through the desktop's application
// launcher: the installed application whose name matches is started, with an
// image to open when one is given. "Preview", the other system's image
// viewer, stands for the desktop's default viewer of that image's type when
// no application here bears the name.
#include <optional>
#include <string>

#include "lib/result.hpp"

namespace update {

// Fails with "open -a {name} failed: {reason}" when no installed application
// has that name, `path` is no image file, or the launch fails, and
// "spawn open: {reason}" when the launcher itself cannot run.
Status open_app(const std::string& name, const std::optional<std::string>& path = std::nullopt);

}  // namespace update
