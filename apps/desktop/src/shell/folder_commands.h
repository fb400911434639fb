#pragma once
// Commands of the data folder and the stored provider keys.
#include "bridge/command_table.h"

namespace quorin::desktop {

std::span<const CommandSpec> folder_commands();

}  // namespace quorin::desktop
