#pragma once
// The service's one sync context over the process's stores: made by its first user (a command or
// the background task), which also settles a change a crash interrupted; a failed making is tried
// again by the next call.
#include <memory>

#include "lib/api_error.h"
#include "sync_engine/context.h"

namespace quorin::api {

ApiResult<std::shared_ptr<sync_engine::SyncContext>> account_sync_context();

}  // namespace quorin::api
