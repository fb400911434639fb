#pragma once
// The consent steps of settings and dictionary sync for the signed-in account: preview what the
// account holds against this device, confirm it (switching the categories on for every device
// when the user chose to keep them in sync) and turn one category off. Each holds the account lock
// around its read-modify-write of the account's state, remote calls included.
#include <functional>

#include "account_sync/remote.h"
#include "sync_engine/context.h"
#include "sync_engine/import.h"

namespace quorin::api::sync_engine {

using account_sync::SyncError;
using account_sync::SyncRemote;

Result<FirstSyncPreview, SyncError> sync_preview(SyncContext& context, const AccountKey& identity, SyncRemote& remote,
                                                 const std::vector<Category>& categories, Disposition disposition);
Result<ImportReceipt, SyncError> sync_confirm(SyncContext& context, const AccountKey& identity, SyncRemote& remote,
                                              const std::function<bool()>& still_current, const Uuid& import_id,
                                              const ImportChoices& choices);
Result<void, SyncError> sync_turn_off(SyncContext& context, const AccountKey& identity, SyncRemote& remote,
                                      Category category);
// The account's status view, read under the account lock.
ApiResult<account_sync::SyncStatus> account_sync_status(SyncContext& context, const AccountKey& identity);

}  // namespace quorin::api::sync_engine
