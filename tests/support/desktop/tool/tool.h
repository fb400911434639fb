#pragma once
// The GTK subcommands of desktop-tool, and its Wayland selection watcher.
namespace quorin::testing::desktop {
int clipboard_put(int argc, char** argv);
int clipboard_get(int argc, char** argv);
int text_target(int argc, char** argv);
int screenshot(int argc, char** argv);
// Prints "offer" or "empty" for each selection the Wayland compositor announces, until ended.
int selection_watch();
// SIGTERM and SIGINT end the GTK main loop, so the subcommand cleans up.
void quit_on_signals();
}  // namespace quorin::testing::desktop
