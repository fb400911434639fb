#pragma once
// Where the floating panel sits: 112 x 44 logical pixels times the preference `scale`, centred at
// the bottom or top of the work area under the mouse cursor, or where the user last dragged it,
// carried over proportionally to another monitor.
#include "quorin/platform/desktop.h"
#include "shell/preferences/preferences.h"

namespace quorin::desktop {

// Sizes and places the panel "overlay" for `preferences` on the monitor under the mouse cursor,
// else on the panel's own; hides it (and still places it) when its visibility is "off", never
// shows it. What the desktop refuses or cannot tell is not reported: placing then does less.
void place_overlay_window(platform::Desktop& desktop, const Preferences& preferences);

// The point lies in the window's outer rectangle (left and top edges in, right and bottom out);
// false when the window's place or size cannot be read.
bool window_contains_point(const platform::Window& window, double x, double y);

}  // namespace quorin::desktop
