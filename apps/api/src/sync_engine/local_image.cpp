#include "sync_engine/local_image.h"

#include <mutex>

#include "lib/clock.h"
#include "lib/log.h"
#include "lib/store.h"

namespace quorin::api::sync_engine {

ApiError sync_state_save_error() {
  return ApiError::transient(ErrorCode::storage_failed,
                             "Backup and sync state could not be saved. Your settings and dictionary were not "
                             "intentionally changed.");
}

ApiResult<LocalSyncState> read_local_sync_state(const LocalSyncContext& context) {
  auto bytes = read_file(context.state_path());
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return LocalSyncState::fresh();
    return std::unexpected(sync_state_save_error());
  }
  if (auto state = read_local_sync_state_text(*bytes)) return std::move(*state);
  // Damaged: kept beside for the user, and the device starts again as if it had no record.
  auto aside = set_aside_damaged(context.state_path(), Clock::system().now_ms());
  if (!aside) return std::unexpected(sync_state_save_error());
  log::warn("damaged sync record set aside as {}; backup and sync start again", aside->filename().string());
  context.record_set_aside = true;
  return LocalSyncState::fresh();
}

ApiResult<void> write_local_sync_state(const LocalSyncContext& context, const LocalSyncState& state) {
  return write_store_text(context.state_path(), to_json_text(state));
}

std::string local_digest(const Local& local, const std::optional<Theme>& theme, const ShadowMap& shadow) {
  return account_sync::record_values_digest(build_local_image(local, theme, shadow));
}

ApiResult<Local> assign_dictionary_identities(const LocalSyncContext& context, LocalSyncState& state) {
  auto local = TRY(context.documents.load());
  bool write = state.digest.empty();
  auto named = local;
  if (assign_missing_entry_ids(named.vocabulary)) {
    if (!validate_vocabulary_document(named.vocabulary))
      return std::unexpected(ApiError::permanent(
          ErrorCode::invalid_request,
          "The dictionary is too large to give every entry an identity. Remove some entries, then try again."));
    TRY(context.documents.apply(local, named));
    local = std::move(named);
  }
  if (prune_shadow(state.shadow, local, state.theme)) write = true;
  auto digest = local_digest(local, state.theme, state.shadow);
  if (digest != state.digest) {
    state.digest = std::move(digest);
    ++state.local_revision;
    write = true;
  }
  if (write) TRY(write_local_sync_state(context, state));
  return local;
}

ApiResult<LocalSnapshot> prepare_local_snapshot(LocalSyncContext& context) {
  std::lock_guard lock(context.lock);
  auto state = TRY(read_local_sync_state(context));
  auto local = TRY(assign_dictionary_identities(context, state));
  return LocalSnapshot{state.device_id, state.local_revision, build_local_image(local, state.theme, state.shadow),
                       state.origins, state.shadow};
}

Uuid origin_for(const LocalSnapshot& snapshot, const Uuid& record_id) {
  auto it = snapshot.origins.find(record_id);
  return it == snapshot.origins.end() ? snapshot.device_id : it->second;
}

}  // namespace quorin::api::sync_engine
