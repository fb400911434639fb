#pragma once
// The shell's own window operations and its reactions to page loads and window events.
#include <chrono>

#include "bridge/command_table.h"
#include "quorin/platform/desktop.h"

namespace quorin::desktop {

struct Shell;

// How long the panel must stay put before a drag counts as ended.
inline constexpr std::chrono::milliseconds kPanelDragSettle{300};

std::span<const CommandSpec> window_commands();

// Brings the main window to the front: unminimise, show, focus.
void show_main_window(platform::Desktop& desktop);
// When the main page starts loading, the shell forgets the old page's session.
void on_main_page_load(Shell& shell, platform::Window& window);
void on_window_event(Shell& shell, platform::Window& window, platform::WindowEvent event);

}  // namespace quorin::desktop
