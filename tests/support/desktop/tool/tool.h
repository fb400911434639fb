#pragma once
// The GTK subcommands of desktop-tool.
namespace quorin::testing::desktop {
int clipboard_put(int argc, char** argv);
int clipboard_get(int argc, char** argv);
int text_target(int argc, char** argv);
int screenshot(int argc, char** argv);
}  // namespace quorin::testing::desktop
