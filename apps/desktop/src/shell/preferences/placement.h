#pragma once
// Where the floating panel sits: 112 x 44 logical pixels times the preference `scale`, centred at
// the bottom or top of the work area under the mouse cursor, or where the user last dragged it,
// carried over proportionally to another monitor.
#include <memory>
#include <optional>

#include "quorin/platform/desktop.h"
#include "shell/preferences/preferences.h"

namespace quorin::desktop {

struct MonitorArea {
  platform::Rect work_area;  // physical pixels, the screen less the panels and task bars
  double scale_factor{1.0};  // physical pixels per logical pixel
};

// What placing reads of the screen and does to the panel window. Refusals are not reported.
class PanelScreen {
 public:
  virtual ~PanelScreen() = default;
  virtual std::optional<platform::Point> cursor_position() = 0;
  virtual std::optional<MonitorArea> monitor_at(platform::Point point) = 0;
  virtual std::optional<MonitorArea> panel_monitor() = 0;
  virtual void hide_panel() = 0;
  virtual void resize_panel(double logical_width, double logical_height) = 0;
  virtual void move_panel(platform::Point position) = 0;
};

// The panel window "overlay" of the desktop; null when there is none.
std::unique_ptr<PanelScreen> desktop_panel_screen(platform::Desktop& desktop);

// Sizes and places the panel for `preferences`; hides it (and still places it) when its
// visibility is "off". Never shows it.
void place_overlay_window(PanelScreen& screen, const Preferences& preferences);
void place_overlay_window(platform::Desktop& desktop, const Preferences& preferences);

// The point lies in the window's outer rectangle (left and top edges in, right and bottom out);
// false when the window's place or size cannot be read.
bool window_contains_point(const platform::Window& window, double x, double y);

}  // namespace quorin::desktop
