#pragma once
// The account history: the transcript history's listener of the account's life, its step of the
// background sync task's pass, and the main window's seven transcript commands.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "bridge/command_table.h"
#include "shell/account/account_service.h"
#include "shell/core/history_port.h"
#include "shell/core/ports/document_store_port.h"

namespace quorin::desktop {

struct HistoryContext {
  std::unique_ptr<AccountService>& account;
  std::unique_ptr<HistoryPort>& history;
  const DocumentStorePort& documents;
  std::function<void()> wake;                  // a pass of the sync task at once
  std::function<void(std::string_view)> emit;  // "quorin-sync" with its kind
};

// Registers the history's account listener; the account service and the history port exist by then.
void register_history_listener(HistoryContext& context);

// The history's step of a sync pass: none when the account has not joined; otherwise whether
// the candidates or the pass failed, and whether transcripts still wait to go up.
struct HistoryStepResult {
  bool failed{false};
  bool more_work{false};
};
std::optional<HistoryStepResult> run_history_step(HistoryPort& history, const AccountKey& account,
                                                  const HistoryCloud& cloud);

std::span<const AreaCommand<HistoryContext>> transcript_commands();

}  // namespace quorin::desktop
