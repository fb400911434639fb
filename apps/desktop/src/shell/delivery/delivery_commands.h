#pragma once
// The main page's delivery commands: `prepare_delivery` (the text to deliver for a finished job)
// and `deliver_transcript` (paste it once into the dictation's target, or copy it).
#include <span>

#include "bridge/command_table.h"

namespace quorin::desktop {

std::span<const CommandSpec> delivery_commands();

}  // namespace quorin::desktop
