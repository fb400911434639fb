// The command table: every area's commands, put together once.
#include "bridge/command_table.h"
#include "shell/account/account_commands.h"
#include "shell/capture/capture_commands.h"
#include "shell/capture/history_commands.h"
#include "shell/capture/storage_commands.h"
#include "shell/delivery/delivery_commands.h"
#include "shell/history/history_area.h"
#include "shell/modes/mode_shortcuts.h"
#include "shell/panel/window_commands.h"
#include "shell/periphery/folder_commands.h"
#include "shell/periphery/model_import.h"
#include "shell/periphery/notices.h"
#include "shell/periphery/onboarding.h"
#include "shell/periphery/probe.h"
#include "shell/periphery/quit.h"
#include "shell/preferences/preferences_commands.h"
#include "shell/session/session_commands.h"
#include "shell/shortcuts/shortcuts.h"
#include "shell/sync/sync_commands.h"
#include "shell/system/system_commands.h"
#include "shell/tray/tray_area.h"
#include "shell/updates/updates.h"
#include "startup/shell.h"

namespace quorin::desktop {

CommandTable area_commands(Shell* shell) {
  static NoContext none;
  // One of the shell's contexts; none without a shell.
  auto in = [shell](auto member) { return shell ? &(shell->*member) : nullptr; };
  auto* plain = shell ? &none : nullptr;
  CommandTable table;
  table.add(shortcut_commands(), in(&Shell::shortcuts));
  table.add(shortcut_desktop_commands(), in(&Shell::shortcuts_context));
  table.add(probe_commands(), in(&Shell::periphery_context));
  table.add(window_commands(), plain);
  table.add(folder_commands(), in(&Shell::periphery_context));
  table.add(preferences_commands(), in(&Shell::preferences_context));
  table.add(capture_commands(), in(&Shell::capture_context));
  table.add(session_commands(), in(&Shell::session_context));
  table.add(history_commands(), in(&Shell::capture_context));
  table.add(storage_commands(), in(&Shell::storage_context));
  table.add(quit_commands(), in(&Shell::quit_context));
  table.add(notice_commands(), in(&Shell::periphery_context));
  table.add(onboarding_commands(), in(&Shell::periphery_context));
  table.add(model_import_commands(), in(&Shell::periphery_context));
  table.add(delivery_commands(), in(&Shell::delivery_context));
  table.add(tray_commands(), in(&Shell::tray_context));
  table.add(system_commands(), in(&Shell::system_context));
  table.add(mode_commands(), in(&Shell::modes_context));
  table.add(sync_commands(), in(&Shell::sync_context));
  table.add(portable_commands(), in(&Shell::sync_context));
  table.add(updates_commands(), in(&Shell::updates_context));
  table.add(account_commands(), in(&Shell::account_context));
  table.add(transcript_commands(), in(&Shell::history_context));
  return table;
}

const CommandTable& command_table() {
  static const CommandTable table = area_commands(nullptr);
  return table;
}

}  // namespace quorin::desktop
