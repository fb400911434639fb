// The command table: every area's commands, put together once.
#include "bridge/command_table.h"
#include "shell/capture/capture_commands.h"
#include "shell/capture/history_commands.h"
#include "shell/delivery/delivery_commands.h"
#include "shell/panel/window_commands.h"
#include "shell/periphery/folder_commands.h"
#include "shell/periphery/model_import.h"
#include "shell/periphery/notices.h"
#include "shell/periphery/onboarding.h"
#include "shell/periphery/planned_commands.h"
#include "shell/periphery/probe.h"
#include "shell/periphery/quit.h"
#include "shell/preferences/preferences_commands.h"
#include "shell/session/session_commands.h"
#include "shell/shortcuts/shortcuts.h"
#include "shell/tray/tray_area.h"

namespace quorin::desktop {

std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = [] {
    std::vector<CommandSpec> all;
    for (auto area :
         {planned_commands(), shortcut_commands(), probe_commands(), window_commands(), folder_commands(),
          preferences_commands(), capture_commands(), session_commands(), history_commands(), quit_commands(),
          notice_commands(), onboarding_commands(), model_import_commands(), delivery_commands(), tray_commands()})
      all.insert(all.end(), area.begin(), area.end());
    return all;
  }();
  return table;
}

}  // namespace quorin::desktop
