// The choice between the GPU and the software way of drawing the web views.
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/logic/rendering.hpp"
#include "support/temp_home.hpp"

namespace {

using host::Rendering;

// A forced "gpu" or "software" beats the other two inputs: "gpu" with "1" and no render node still
// gives Gpu. "other" counts as no override, so the missing node decides. "0" in the second column
// leaves software drawing off.
TEST(Rendering, ChoiceFromOverrideMesaAndRenderNode) {
  struct Case {
    const char* forced;
    const char* always_software;
    bool render_node;
    Rendering want;
  } cases[] = {
      {nullptr, nullptr, true, Rendering::Gpu},
      {nullptr, nullptr, false, Rendering::Software},
      {nullptr, "1", true, Rendering::Software},
      {nullptr, "true", true, Rendering::Software},
      {nullptr, "0", true, Rendering::Gpu},
      {nullptr, "", true, Rendering::Gpu},
      {"gpu", "1", false, Rendering::Gpu},
      {"software", nullptr, true, Rendering::Software},
      {"other", nullptr, false, Rendering::Software},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.forced ? c.forced : "-") + " " + (c.always_software ? c.always_software : "-") +
                 (c.render_node ? " node" : " no node"));
    EXPECT_EQ(host::choose_rendering(c.forced, c.always_software, c.render_node), c.want);
  }
}

TEST(Rendering, RenderNodeMustOpen) {
  testing_support::TempDir dri;
  EXPECT_FALSE(host::render_node_usable(dri.file("missing")));
  dri.write("card0", "");
  EXPECT_FALSE(host::render_node_usable(dri.path())) << "a card node is not a render node";
  dri.write("renderD128", "", 0000);
  // Root passes the permission check, so mode 0000 would not keep it from opening the node; the
  // case means something for other users only.
  if (::geteuid() != 0) {
    EXPECT_FALSE(host::render_node_usable(dri.path())) << "no access";
  }
  // renderD128 is still there and closed to ordinary users, so a search that gave up at the first
  // node would fail here.
  dri.write("renderD129", "", 0666);
  EXPECT_TRUE(host::render_node_usable(dri.path()));
}

}  // namespace
