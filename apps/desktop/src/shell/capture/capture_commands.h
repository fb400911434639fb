#pragma once
// The main window's capture commands: start, stop and status of the recorder, the microphones,
// and the import of a finished capture into the service's recording store.
#include <span>

#include "bridge/command_table.h"
#include "shell/capture/capture_area.h"

namespace quorin::desktop {

std::span<const AreaCommand<CaptureContext>> capture_commands();

}  // namespace quorin::desktop
