#pragma once
// The main window's capture commands: start, stop and status of the recorder, the microphones,
// and the import of a finished capture into the service's recording store.
#include <span>

#include "bridge/command_table.h"

namespace quorin::desktop {

std::span<const CommandSpec> capture_commands();

}  // namespace quorin::desktop
