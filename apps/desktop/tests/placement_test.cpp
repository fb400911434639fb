// Sizing and placing the floating panel over the monitors of a simulated screen.
#include <gtest/gtest.h>

#include "quorin/platform/sim/sim_desktop.h"
#include "shell/preferences/placement.h"

namespace quorin::desktop {
namespace {

using platform::Monitor;
using platform::Point;

struct Screen {
  explicit Screen(std::vector<Monitor> monitors, std::optional<Point> cursor = {})
      : desktop(platform::DesktopOptions{}, config(std::move(monitors), cursor)) {
    platform::WindowSpec spec;
    spec.label = "overlay";
    spec.page = "desktop-overlay.html";
    spec.size = {112, 44};
    spec.visible = true;
    (void)desktop.windows().create_window(spec);
    panel = desktop.sim_window("overlay");
  }
  static platform::sim::SimConfig config(std::vector<Monitor> monitors, std::optional<Point> cursor) {
    platform::sim::SimConfig c;
    c.monitors = std::move(monitors);
    c.cursor = cursor;
    return c;
  }
  std::pair<int, int> place(const Preferences& p) {
    place_overlay_window(desktop, p);
    auto at = panel->outer_position();
    return {at->x, at->y};
  }
  platform::sim::SimDesktop desktop;
  std::shared_ptr<platform::sim::SimWindow> panel;
};

const Monitor kHd{{0, 0, 1920, 1040}, 1.0};
const Monitor kBig{{1920, 0, 3840, 2080}, 1.0};

TEST(PlacementTest, Places) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    Point cursor;
    std::string placement;
    double scale;
    std::optional<PanelPosition> position;
    std::pair<int, int> expected;
  };
  const Case cases[] = {
      {"bottom", {kHd}, {5, 5}, "bottom", 1.0, {}, {904, 972}},
      {"top", {kHd}, {5, 5}, "top", 1.0, {}, {904, 24}},
      {"scaled twice over", {{{0, 0, 2880, 1680}, 1.5}}, {5, 5}, "bottom", 2.0, {}, {1272, 1524}},
      {"work area smaller than the panel", {{{100, 50, 80, 30}, 1.0}}, {110, 60}, "bottom", 1.0, {}, {100, 50}},
      {"smaller, top", {{{100, 50, 80, 30}, 1.0}}, {110, 60}, "top", 1.0, {}, {100, 50}},
      {"remembered, carried to a larger monitor",
       {kHd, kBig},
       {2000, 100},
       "remembered",
       1.0,
       PanelPosition{1808, 0},
       {1920 + 3728, 0}},
      {"remembered on the same monitor", {kHd}, {5, 5}, "remembered", 1.0, PanelPosition{300, 400}, {300, 400}},
      {"remembered off every monitor", {kHd}, {5, 5}, "remembered", 1.0, PanelPosition{-5000, 0}, {904, 972}},
      {"remembered without a position", {kHd}, {5, 5}, "remembered", 1.0, {}, {904, 972}},
      {"cursor on the second monitor", {kHd, kBig}, {2000, 100}, "bottom", 1.0, {}, {1920 + 1864, 2080 - 44 - 24}},
  };
  for (const auto& c : cases) {
    Screen screen(c.monitors, c.cursor);
    Preferences p;
    p.placement = c.placement;
    p.scale = c.scale;
    p.position = c.position;
    EXPECT_EQ(screen.place(p), c.expected) << c.name;
    EXPECT_EQ(screen.panel->outer_size()->width, std::lround(112 * c.scale)) << c.name;
    EXPECT_EQ(screen.panel->outer_size()->height, std::lround(44 * c.scale)) << c.name;
    EXPECT_TRUE(screen.panel->visible()) << c.name;
  }
}

TEST(PlacementTest, WithoutACursorThePanelsOwnMonitorAndOffHides) {
  Screen screen({kHd, kBig});  // no cursor position
  screen.panel->move_to({3000, 500});
  Preferences p;
  p.visibility = "off";
  EXPECT_EQ(screen.place(p), std::pair(1920 + 1864, 2012));  // hidden, but still sized and placed
  EXPECT_FALSE(screen.panel->visible());

  Screen nowhere({kHd});  // neither the cursor nor the panel on a monitor: sized, not moved
  nowhere.panel->move_to({-999, -999});
  Preferences big;
  big.scale = 2.0;
  EXPECT_EQ(nowhere.place(big), std::pair(-999, -999));
  EXPECT_EQ(nowhere.panel->outer_size()->width, 224);
}

TEST(PlacementTest, WindowContainsPoint) {
  Screen screen({kHd});
  screen.panel->move_to({100, 100});
  EXPECT_TRUE(window_contains_point(*screen.panel, 100, 100));
  EXPECT_TRUE(window_contains_point(*screen.panel, 211.5, 143.9));
  EXPECT_FALSE(window_contains_point(*screen.panel, 212, 100));
  EXPECT_FALSE(window_contains_point(*screen.panel, 100, 144));
  EXPECT_FALSE(window_contains_point(*screen.panel, 99.9, 120));
}

}  // namespace
}  // namespace quorin::desktop
