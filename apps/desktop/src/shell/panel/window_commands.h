#pragma once
// The main page's own window operations: its buttons and its drag.
#include "bridge/command_table.h"

namespace quorin::desktop {

std::span<const AreaCommand<NoContext>> window_commands();

}  // namespace quorin::desktop
