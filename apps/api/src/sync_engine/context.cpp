#include "sync_engine/context.h"

#include <mutex>

#include "lib/crypto.h"
#include "lib/store.h"
#include "sync_engine/apply.h"

namespace quorin::api::sync_engine {
namespace {

ApiError unreadable_state() {
  return ApiError::permanent(ErrorCode::invalid_request, "This account's sync state is unreadable.");
}

}  // namespace

ApiResult<std::shared_ptr<SyncContext>> open_sync_context(const std::filesystem::path& sync_root,
                                                          DeviceDocuments documents,
                                                          std::shared_ptr<const ModelAvailability> models) {
  TRY(ensure_store_dir(sync_root));
  auto context = std::make_shared<SyncContext>();
  context->device = std::make_shared<LocalSyncContext>();
  context->device->folder = sync_root;
  context->device->documents = std::move(documents);
  context->device->models = std::move(models);
  {
    std::lock_guard lock(context->device->lock);
    TRY(recover_interrupted_change(*context->device));
  }
  context->accounts_dir = sync_root / "accounts";
  TRY(ensure_store_dir(context->accounts_dir));
  return context;
}

std::filesystem::path account_key(const std::filesystem::path& folder, const AccountKey& identity) {
  std::string bytes = identity.project_id;
  bytes.push_back('\0');
  bytes += identity.uid;
  return folder / (sha256_hex(bytes).substr(0, 32) + ".json");
}

ApiResult<AccountState> read_sync_state(const SyncContext& context, const AccountKey& identity) {
  auto bytes = read_file(account_key(context.accounts_dir, identity));
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory)
      return AccountState::fresh(identity.project_id, identity.uid);
    return std::unexpected(unreadable_state());
  }
  auto state = account_sync::read_account_state_text(*bytes);
  if (!state || state->project_id != identity.project_id || state->uid != identity.uid)
    return std::unexpected(unreadable_state());
  return std::move(*state);
}

ApiResult<void> write_sync_state(const SyncContext& context, const AccountKey& identity, const AccountState& state) {
  return write_store_text(account_key(context.accounts_dir, identity), account_sync::account_state_json(state));
}

ApiResult<void> update_sync_state(SyncContext& context, const AccountKey& identity, bool paused) {
  std::lock_guard lock(context.account_lock);
  auto state = TRY(read_sync_state(context, identity));
  state.paused = paused;
  return write_sync_state(context, identity, state);
}

}  // namespace quorin::api::sync_engine
