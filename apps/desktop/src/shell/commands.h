#pragma once
// Command bodies of the shell that are built so far.
#include "bridge/command_table.h"

namespace quorin::desktop {

CommandResult shortcut_capture(CommandContext& c);
CommandResult open_data_folder(CommandContext& c);
CommandResult data_location(CommandContext& c);
CommandResult credential_remove(CommandContext& c);
CommandResult window_command(CommandContext& c);
CommandResult window_state(CommandContext& c);
CommandResult probe_result(CommandContext& c);
CommandResult dictation_probe_command(CommandContext& c);
CommandResult dictation_probe_receipt(CommandContext& c);

}  // namespace quorin::desktop
