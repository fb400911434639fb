#pragma once
// The main window's preferences commands.
#include "bridge/command_table.h"

namespace quorin::desktop {

// Links the area to the shell's recorder, the one neighbour built so far.
void connect_preferences(ShellCore& shell);

std::span<const CommandSpec> preferences_commands();

}  // namespace quorin::desktop
