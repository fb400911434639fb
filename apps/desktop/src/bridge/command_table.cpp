#include "bridge/command_table.h"

namespace quorin::desktop {

const CommandSpec* find_command(std::string_view name) {
  // Lengths first, bytes only when they match: this runs for every page call.
  for (const auto& spec : command_table())
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  return nullptr;
}

}  // namespace quorin::desktop
