#pragma once
// One pass of transcript history sync for one signed-in account: this device's eligible catalog
// records go up (at most 50 pushes), one page of the account's cloud transcripts comes down, and
// the outcome is recorded in the account's history state. Remote calls are made with no store
// lock held; every store change is one load, change and commit under history_lock.
#include <functional>

#include "account_sync/remote.h"
#include "history/service.h"

namespace quorin::api::history {

inline constexpr std::size_t kPassCatalogChanges = 100;
inline constexpr std::size_t kPassPushes = 50;

// `is_current` answers true while the same sign-in of the account lasts. A pass of an account
// that has not joined, or whose history was stopped, does nothing.
StoreResult<void> run_history_sync(HistoryService& service, const AccountKey& account, account_sync::SyncRemote& remote,
                                   const std::function<bool()>& is_current);

}  // namespace quorin::api::history
