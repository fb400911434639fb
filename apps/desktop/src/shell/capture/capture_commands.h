#pragma once
// The main window's capture commands: start, stop and status of the recorder, the microphones,
// and the import of a finished capture into the service's recording store.
#include <span>

#include "bridge/command_table.h"
#include "shell/capture/capture_area.h"

namespace quorin::desktop {

std::span<const AreaCommand<CaptureContext>> capture_commands();

// The stop the shell took for session `id`: its capture, while it records, ends at once and is
// kept for transcription, whether or not the page that started it is still there to stop it.
void stop_session_capture(CaptureContext& area, const Uuid& id);

}  // namespace quorin::desktop
