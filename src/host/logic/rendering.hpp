#pragma once
// How the web views draw, chosen once per run. With a GPU the page keeps
// WebKit's defaults: accelerated compositing and the animated WebGL
// background. Without one (a virtual display, a machine without a usable
// render node) every frame of both would be drawn by the CPU: the shaders
// alone keep the window empty for seconds at start and the software GL
// stack costs hundreds of megabytes, so the views draw without accelerated
// compositing and without WebGL, and the page shows its still background.
#include <string>

namespace host {

enum class Rendering { Gpu, Software };

// `forced` (VESKOS_RENDERING) "gpu" or "software" decides. Otherwise it is
// Software when `always_software` (LIBGL_ALWAYS_SOFTWARE) is set to anything
// but "" or "0", or when no render node can be opened; else Gpu.
Rendering choose_rendering(const char* forced, const char* always_software, bool render_node);

// True when a DRM render node ("renderD*") in `dri_dir` opens for reading
// and writing.
bool render_node_usable(const std::string& dri_dir = "/dev/dri");

}  // namespace host
