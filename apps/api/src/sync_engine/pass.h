#pragma once
// One pass of settings and dictionary sync for one account: follow the account document, take in
// the cloud's records (apply, note or record a conflict), queue the device's own changes and push
// them one at a time. The caller holds the account lock and writes the state afterwards.
#include <functional>

#include "account_sync/remote.h"
#include "sync_engine/context.h"

namespace quorin::api::sync_engine {

using account_sync::RemoteError;
using account_sync::SyncError;
using account_sync::SyncRemote;

// True when every step ran; false when the state was reset or no category stays joined.
Result<bool, SyncError> run_account_sync(SyncRemote& remote, const std::function<bool()>& still_current,
                                         SyncContext& context, const AccountKey& identity, AccountState& state);

// The device's changes the next pass would queue: counted as waiting while the pass cannot run.
std::uint64_t unqueued_change_count(const AccountState& state, const LocalSnapshot& snapshot);

// The account-state edits the pass and the commands share.
void stop_category_sync(AccountState& state, Category category);
void reset_account_state(AccountState& state);
void drop_outbox_operation(AccountState& state, const Uuid& operation_id);

}  // namespace quorin::api::sync_engine
