#pragma once
// The steps of the background task and the commands that read, change and write an account's
// state under the account lock: the account step of a pass, the sign-out mark, the notices'
// dismissal.
#include <cstdint>
#include <functional>

#include "sync_engine/pass.h"

namespace quorin::api::sync_engine {

enum class StepOutcome : std::uint8_t { skipped, completed, failed, local_error };

// Reads the state; runs no pass while it is signed out, paused or joins nothing; records the pass's
// end (success time, or the remote failure) and saves the state.
StepOutcome run_account_step(SyncContext& context, const AccountKey& identity, SyncRemote& remote,
                             const std::function<bool()>& still_current, std::uint64_t now_ms);
// Marks the state signed out and leaves every category, when it joined any or has changes queued.
void mark_signed_out(SyncContext& context, const AccountKey& identity);
ApiResult<void> dismiss_notices(SyncContext& context, const AccountKey& identity);

}  // namespace quorin::api::sync_engine
