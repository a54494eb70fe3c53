#pragma once
// A window's size on the screen it opens on: the configured page size where
// the whole window (title bar and frame included) fits the monitor's work
// area, else as much as fits, so every control of the page stays reachable.
namespace host {

struct Extent {
  int width = 0, height = 0;
  bool operator==(const Extent&) const = default;
};

struct WindowFit {
  Extent size;  // the page's size
  Extent min;   // the page's minimum size
};

// `page` and `min` are the page's sizes (a minimum of 0 means none), `chrome`
// what the window adds around the page (title bar, frame), `area` the work
// area. Each side keeps its size where it fits and shrinks to the room left
// otherwise, its minimum with it; a side never goes below one pixel. An
// unknown area (0) changes nothing.
WindowFit fit_to_area(Extent page, Extent min, Extent chrome, Extent area);

}  // namespace host
