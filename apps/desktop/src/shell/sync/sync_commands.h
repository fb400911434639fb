#pragma once
// The main window's sync commands: run a pass now, pause, resume, dismiss the notices, and settle
// one conflict. They change the account's sync state and wake the background task, which does the
// cloud work.
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "bridge/command_table.h"
#include "shell/account/account_service.h"
#include "shell/core/sync_port.h"

namespace quorin::desktop {

struct SyncCommandsContext {
  std::unique_ptr<SyncPort>& port;
  std::unique_ptr<AccountService>& account;
  std::function<void()> wake;                  // the background task's
  std::function<void(std::string_view)> emit;  // "quorin-sync" to the main window
};

std::span<const AreaCommand<SyncCommandsContext>> sync_commands();

// {"kind": kind} as "quorin-sync" to the main window; a window that is not there is passed over.
void emit_sync_event(platform::Desktop& desktop, std::string_view kind);

}  // namespace quorin::desktop
