#pragma once
// The service's sync context: the per-account state files under "accounts", the device's local
// context, and the account lock every read-change-write of an account's state holds. Opening it
// settles a change a crash interrupted.
#include <filesystem>
#include <memory>
#include <string>

#include "account_sync/account_key.h"
#include "account_sync/account_state.h"
#include "lib/sync.h"
#include "sync_engine/local_image.h"

namespace quorin::api::sync_engine {

using account_sync::AccountState;

using account_sync::AccountKey;

struct SyncContext {
  std::filesystem::path accounts_dir;
  std::shared_ptr<LocalSyncContext> device;
  // Taken before the device's lock when both are held.
  FifoMutex account_lock;
};

// Creates "<sync_root>" and its "accounts", settles an interrupted change under the device lock.
ApiResult<std::shared_ptr<SyncContext>> open_sync_context(const std::filesystem::path& sync_root,
                                                          DeviceDocuments documents,
                                                          std::shared_ptr<const ModelAvailability> models);

// "<folder>/<first 16 bytes of SHA-256(project, 0, uid) in hex>.json".
std::filesystem::path account_key(const std::filesystem::path& folder, const AccountKey& identity);
// A missing file is the fresh state; an unreadable one, or one of another account, is refused.
ApiResult<AccountState> read_sync_state(const SyncContext& context, const AccountKey& identity);
ApiResult<void> write_sync_state(const SyncContext& context, const AccountKey& identity, const AccountState& state);
// Pause or resume, under the account lock.
ApiResult<void> update_sync_state(SyncContext& context, const AccountKey& identity, bool paused);

}  // namespace quorin::api::sync_engine
