#pragma once
// Settling one open conflict with the user's choice: take the incoming version (applied as a
// journalled change) or keep this device's (an entry the other side deleted is kept under a new
// identity, so the next pass uploads it as a record of its own).
#include "sync_engine/context.h"

namespace quorin::api::sync_engine {

enum class Choice : std::uint8_t { incoming, local };

// Under the account lock; an id with no open conflict is no error and writes nothing. A failed
// apply leaves the conflict open.
ApiResult<void> resolve_conflict(SyncContext& context, const AccountKey& identity, const Uuid& id, Choice choice);

}  // namespace quorin::api::sync_engine
