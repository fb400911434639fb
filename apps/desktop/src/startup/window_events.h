#pragma once
// The shell's reactions to page loads and window events, which reach into several areas.
#include <chrono>

#include "quorin/platform/desktop.h"
#include "startup/shell.h"

namespace quorin::desktop {

// How long the panel must stay put before a drag counts as ended.
inline constexpr std::chrono::milliseconds kPanelDragSettle{300};

// When the main page starts loading, the shell forgets the old page's session.
void on_main_page_load(Shell& shell, platform::Window& window);
void on_window_event(Shell& shell, platform::Window& window, platform::WindowEvent event);

}  // namespace quorin::desktop
