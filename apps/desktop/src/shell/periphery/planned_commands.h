#pragma once
// Commands whose areas are not built yet.
#include "bridge/command_table.h"

namespace quorin::desktop {

std::span<const AreaCommand<NoContext>> planned_commands();

}  // namespace quorin::desktop
