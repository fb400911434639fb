#pragma once
// The focused application on X11: the window manager's active window with its process, focus
// given back through a _NET_ACTIVE_WINDOW request, held modifiers from the key map and Ctrl+V
// sent with XTest (Ctrl+Shift+V to a terminal emulator); the focused text control read over AT-SPI.
#include <memory>
#include <string_view>

#include "quorin/platform/synthetic_input.h"

namespace quorin::platform::linux_desktop {

// None without an X display or without the XTest extension.
std::unique_ptr<SyntheticInput> make_x11_input();

// True when a window's WM_CLASS ("instance\0Class\0") names a terminal emulator, which takes
// Ctrl+Shift+V: Ctrl+V would put a control character into the running program.
bool is_terminal_class(std::string_view wm_class);

}  // namespace quorin::platform::linux_desktop
