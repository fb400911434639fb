#include "shell/panel/window_commands.h"

#include "bridge/trust.h"

namespace quorin::desktop {

namespace {

CommandResult window_command(CommandCall<NoContext>& c) {
  auto command = c.args.text("command");
  if (command == "close")
    c.window.request_close();
  else if (command == "minimize")
    c.window.minimize();
  else if (command == "toggle-maximize") {
    if (c.window.is_maximized().value_or(false))
      c.window.unmaximize();
    else
      c.window.maximize();
  } else if (command == "start-drag") {
    c.window.begin_drag();
  } else {
    return std::unexpected("Invalid window command.");
  }
  return json::Value();
}

CommandResult window_state(CommandCall<NoContext>& c) {
  return json::Value{{"maximized", c.window.is_maximized().value_or(false)}};
}

}  // namespace

std::span<const AreaCommand<NoContext>> window_commands() {
  static const std::vector<AreaCommand<NoContext>> commands{
      {"window_command", kMainLabel, Runs::loop, {req("command", ArgType::text)}, window_command, {}},
      {"window_state", kMainLabel, Runs::loop, {}, window_state, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
