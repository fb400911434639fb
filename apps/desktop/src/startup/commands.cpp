// The command table: every area's commands, put together once.
#include "bridge/command_table.h"
#include "shell/capture_commands.h"
#include "shell/delivery/delivery_commands.h"
#include "shell/folder_commands.h"
#include "shell/history_commands.h"
#include "shell/model_import.h"
#include "shell/notices.h"
#include "shell/onboarding.h"
#include "shell/planned_commands.h"
#include "shell/preferences/preferences_commands.h"
#include "shell/probe.h"
#include "shell/quit.h"
#include "shell/session_commands.h"
#include "shell/shortcuts.h"
#include "shell/tray/tray_area.h"
#include "shell/window_commands.h"

namespace quorin::desktop {

std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = [] {
    std::vector<CommandSpec> all;
    for (auto area : {planned_commands(), shortcut_commands(), probe_commands(), window_commands(), folder_commands(),
                       preferences_commands(), capture_commands(), session_commands(), history_commands(),
                       quit_commands(), notice_commands(), onboarding_commands(), model_import_commands(),
                       delivery_commands(), tray_commands()})
      all.insert(all.end(), area.begin(), area.end());
    return all;
  }();
  return table;
}

}  // namespace quorin::desktop
