// Sizing and placing the floating panel over the monitors of a described screen.
#include <gtest/gtest.h>

#include "quorin/platform/sim/sim_desktop.h"
#include "shell/preferences/placement.h"

namespace quorin::desktop {
namespace {

using platform::Point;
using platform::Rect;

// Monitors side by side; the cursor and the panel each on one of them (or on none).
struct FakeScreen final : PanelScreen {
  std::vector<MonitorArea> monitors;
  std::optional<Point> cursor;
  std::optional<std::size_t> panel_on;
  bool hidden{false};
  std::optional<std::pair<double, double>> size;
  std::optional<Point> moved;

  std::optional<Point> cursor_position() override { return cursor; }
  std::optional<MonitorArea> monitor_at(Point p) override {
    for (const auto& m : monitors) {
      const auto& a = m.work_area;
      if (p.x >= a.x && p.x < a.x + a.width && p.y >= a.y && p.y < a.y + a.height) return m;
    }
    return std::nullopt;
  }
  std::optional<MonitorArea> panel_monitor() override {
    if (!panel_on) return std::nullopt;
    return monitors[*panel_on];
  }
  void hide_panel() override { hidden = true; }
  void resize_panel(double w, double h) override { size = {w, h}; }
  void move_panel(Point p) override { moved = p; }
};

TEST(PlacementTest, Places) {
  struct Case {
    const char* name;
    std::vector<MonitorArea> monitors;
    Point cursor;
    std::string placement;
    double scale;
    std::optional<PanelPosition> position;
    Point expected;
  };
  const MonitorArea hd{{0, 0, 1920, 1040}, 1.0};
  const MonitorArea big{{1920, 0, 3840, 2080}, 1.0};
  const Case cases[] = {
      {"bottom", {hd}, {5, 5}, "bottom", 1.0, {}, {904, 972}},
      {"top", {hd}, {5, 5}, "top", 1.0, {}, {904, 24}},
      {"scaled twice over", {{{0, 0, 2880, 1680}, 1.5}}, {5, 5}, "bottom", 2.0, {}, {1272, 1524}},
      {"work area smaller than the panel", {{{100, 50, 80, 30}, 1.0}}, {110, 60}, "bottom", 1.0, {}, {100, 50}},
      {"smaller, top", {{{100, 50, 80, 30}, 1.0}}, {110, 60}, "top", 1.0, {}, {100, 50}},
      {"remembered, carried to a larger monitor", {hd, big}, {2000, 100}, "remembered", 1.0, PanelPosition{1808, 0},
       {1920 + 3728, 0}},
      {"remembered on the same monitor", {hd}, {5, 5}, "remembered", 1.0, PanelPosition{300, 400}, {300, 400}},
      {"remembered off every monitor", {hd}, {5, 5}, "remembered", 1.0, PanelPosition{-5000, 0}, {904, 972}},
      {"remembered without a position", {hd}, {5, 5}, "remembered", 1.0, {}, {904, 972}},
      {"second monitor, bottom", {hd, big}, {2000, 100}, "bottom", 1.0, {}, {1920 + 1864, 2080 - 44 - 24}},
  };
  for (const auto& c : cases) {
    FakeScreen screen;
    screen.monitors = c.monitors;
    screen.cursor = c.cursor;
    Preferences p;
    p.placement = c.placement;
    p.scale = c.scale;
    p.position = c.position;
    place_overlay_window(screen, p);
    EXPECT_EQ(screen.moved.has_value() ? std::pair(screen.moved->x, screen.moved->y) : std::pair(-1, -1),
              std::pair(c.expected.x, c.expected.y))
        << c.name;
    EXPECT_EQ(screen.size, std::pair(112 * c.scale, 44 * c.scale)) << c.name;
    EXPECT_FALSE(screen.hidden) << c.name;
  }
}

TEST(PlacementTest, FallsBackToThePanelsMonitorAndHidesWhenOff) {
  FakeScreen screen;
  screen.monitors = {{{0, 0, 1920, 1040}, 1.0}};
  screen.panel_on = 0;  // no cursor position
  Preferences p;
  p.visibility = "off";
  place_overlay_window(screen, p);
  EXPECT_TRUE(screen.hidden);
  ASSERT_TRUE(screen.moved);  // hidden, but still sized and placed
  EXPECT_EQ(screen.moved->x, 904);

  FakeScreen nowhere;  // neither cursor nor panel monitor: sized, not moved
  place_overlay_window(nowhere, Preferences{});
  EXPECT_TRUE(nowhere.size);
  EXPECT_FALSE(nowhere.moved);
}

TEST(PlacementTest, WindowContainsPoint) {
  platform::WindowSpec spec;
  spec.label = "overlay";
  spec.size = {112, 44};
  platform::sim::SimWindow window(spec, "quorin://localhost");
  window.move_to({100, 100});
  EXPECT_TRUE(window_contains_point(window, 100, 100));
  EXPECT_TRUE(window_contains_point(window, 211.5, 143.9));
  EXPECT_FALSE(window_contains_point(window, 212, 100));
  EXPECT_FALSE(window_contains_point(window, 100, 144));
  EXPECT_FALSE(window_contains_point(window, 99.9, 120));
}

}  // namespace
}  // namespace quorin::desktop
