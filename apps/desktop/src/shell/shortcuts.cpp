#include "shell/shortcuts.h"

#include "bridge/trust.h"
#include "shell/shell.h"

namespace quorin::desktop {

namespace {

CommandResult shortcut_capture(CommandContext& c) {
  bool active = c.args.boolean("active");
  auto& shortcuts = c.shell.shortcuts;
  shortcuts.capture_active.store(active);
  // A combination pressed before or during the dialog must not count as still held.
  shortcuts.chord_held.store(false);
  shortcuts.capture_mask.store(active);
  return json::Value();
}

}  // namespace

std::span<const CommandSpec> shortcut_commands() {
  static const std::vector<CommandSpec> commands{
      {"shortcut_capture", kMainLabel, Runs::loop, {req("active", ArgType::boolean)}, shortcut_capture, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
