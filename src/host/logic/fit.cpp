/*
 * Applies one clamping rule to width and height independently.
 */
#include "host/logic/fit.hpp"

#include <algorithm>

namespace host {

namespace {

void fit_side(int& size, int& min, int chrome, int area) {
  if (area <= 0) return;
  // An area of 1080 with chrome 40 leaves 1040, so size 1200 and minimum 1100 both become 1040.
  const int room = std::max(1, area - std::max(0, chrome));
  size = std::clamp(size, 1, room);
  min = std::min(min, size);
}

}  // namespace

WindowFit fit_to_area(Extent page, Extent min, Extent chrome, Extent area) {
  WindowFit f{page, min};
  fit_side(f.size.width, f.min.width, chrome.width, area.width);
  fit_side(f.size.height, f.min.height, chrome.height, area.height);
  return f;
}

}  // namespace host
