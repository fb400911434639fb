#pragma once
// The focused application on X11: the window manager's active window with its process, focus
// given back through a _NET_ACTIVE_WINDOW request, held modifiers from the key map and Ctrl+V
// sent with XTest (Ctrl+Shift+V to a terminal emulator); the focused text control read over AT-SPI.
#include <memory>

#include "quorin/platform/synthetic_input.h"
#include "shared/paste_keys.h"  // is_terminal_class, for the tests

namespace quorin::platform::linux_desktop {

// None without an X display or without the XTest extension.
std::unique_ptr<SyntheticInput> make_x11_input();

}  // namespace quorin::platform::linux_desktop
