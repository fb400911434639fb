#pragma once
// The main window's preferences commands.
#include "bridge/command_table.h"

namespace quorin::desktop {

// Links the area to the shell's recorder, the one neighbour built so far.
void connect_preferences(Shell& shell);

CommandResult preferences_get(CommandContext& c);
CommandResult preferences_save(CommandContext& c);
CommandResult preferences_theme(CommandContext& c);

}  // namespace quorin::desktop
