#include "sync_engine/resolve.h"

#include <algorithm>
#include <mutex>

#include "account_sync/wire.h"
#include "sync_engine/apply.h"

namespace quorin::api::sync_engine {

ApiResult<void> resolve_conflict(SyncContext& context, const AccountKey& identity, const Uuid& id, Choice choice) {
  std::lock_guard lock(context.account_lock);
  auto state = TRY(read_sync_state(context, identity));
  auto it = std::find_if(state.conflicts.begin(), state.conflicts.end(), [&](const auto& c) { return c.id == id; });
  if (it == state.conflicts.end()) return {};
  std::optional<account_sync::SyncedRecord> incoming;
  if (it->remote)
    if (auto r = account_sync::read_synced_record(*it->remote)) incoming = std::move(*r);
  state.conflicts.erase(it);
  if (choice == Choice::incoming) {
    ApplyItem item = incoming ? ApplyItem{incoming->content, id, incoming->origin_device_id, std::nullopt}
                              : ApplyItem{std::nullopt, id, id, std::nullopt};
    TRY(apply_sync_results(*context.device, {item}));
  } else if (!incoming || !incoming->content) {
    TRY(keep_local_entry(*context.device, id));
  }
  return write_sync_state(context, identity, state);
}

}  // namespace quorin::api::sync_engine
