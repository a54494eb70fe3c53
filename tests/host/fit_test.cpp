#include <gtest/gtest.h>

#include "host/logic/fit.hpp"

using host::Extent;

TEST(WindowFit, TheWholeWindowFitsTheWorkArea) {
  struct Case {
    const char* what;
    Extent page, min, chrome, area;
    Extent size, min_after;
  } cases[] = {
      // The main window (1200 x 800 with a 46-pixel header bar and a 5-pixel
      // frame) on a 1280 x 800 screen: the height gives way, the width stays.
      {"main on 1280x800", {1200, 800}, {900, 600}, {10, 56}, {1280, 800}, {1200, 744}, {900, 600}},
      {"main where it fits", {1200, 800}, {900, 600}, {10, 56}, {1920, 1080}, {1200, 800}, {900, 600}},
      {"exactly fits", {1200, 744}, {900, 600}, {10, 56}, {1210, 800}, {1200, 744}, {900, 600}},
      {"blogger daily under a panel", {900, 1000}, {560, 500}, {0, 0}, {1280, 768}, {900, 768}, {560, 500}},
      {"board manager", {1280, 860}, {900, 560}, {0, 37}, {1280, 800}, {1280, 763}, {900, 560}},
      // A screen smaller than the minimum: the minimum gives way too.
      {"tiny screen", {1200, 800}, {900, 600}, {10, 56}, {800, 600}, {790, 544}, {790, 544}},
      {"no minimum", {1100, 800}, {0, 0}, {0, 0}, {1024, 600}, {1024, 600}, {0, 0}},
      {"chrome larger than the area", {500, 400}, {0, 0}, {10, 900}, {1280, 800}, {500, 1}, {0, 0}},
      {"unknown area", {1200, 800}, {900, 600}, {10, 56}, {0, 0}, {1200, 800}, {900, 600}},
  };
  for (const auto& c : cases) {
    const auto fit = host::fit_to_area(c.page, c.min, c.chrome, c.area);
    EXPECT_EQ(fit.size, c.size) << c.what << ": " << fit.size.width << "x" << fit.size.height;
    EXPECT_EQ(fit.min, c.min_after) << c.what << ": " << fit.min.width << "x" << fit.min.height;
  }
}
