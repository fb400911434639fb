#include "bridge/command_table.h"

namespace quorin::desktop {

const BoundCommand* CommandTable::find(std::string_view name) const {
  // Lengths first, bytes only when they match: this runs for every page call.
  for (const auto& command : commands_)
    if (command.name.size() == name.size() && command.name == name) return &command;
  return nullptr;
}

const CommandSpec* find_command(std::string_view name) { return command_table().find(name); }

}  // namespace quorin::desktop
