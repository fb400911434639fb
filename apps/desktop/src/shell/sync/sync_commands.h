#pragma once
// The main window's sync commands: run a pass now, pause, resume, dismiss the notices, and settle
// one conflict. They change the account's sync state and wake the background task, which does the
// cloud work. Beside them the backup commands: portable files, the undo of an import, the theme
// record, the status, and the consent steps of a first sync.
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "bridge/command_table.h"
#include "shell/account/account_service.h"
#include "shell/core/portable_port.h"
#include "shell/core/ports/document_store_port.h"
#include "shell/core/sync_port.h"

namespace quorin::desktop {

struct SyncCommandsContext {
  std::unique_ptr<SyncPort>& port;
  std::unique_ptr<PortablePort>& portable;
  std::unique_ptr<AccountService>& account;
  platform::Desktop& desktop;  // its file dialogs
  const DocumentStorePort& documents;
  std::function<void()> wake;                  // the background task's
  std::function<void(std::string_view)> emit;  // "quorin-sync" to the main window
};

std::span<const AreaCommand<SyncCommandsContext>> sync_commands();
std::span<const AreaCommand<SyncCommandsContext>> portable_commands();

// {"kind": kind} as "quorin-sync" to the main window; a window that is not there is passed over.
void emit_sync_event(platform::Desktop& desktop, std::string_view kind);

}  // namespace quorin::desktop
