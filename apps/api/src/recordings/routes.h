#pragma once
#include <memory>

#include "lib/router.h"
#include "recordings/context.h"

namespace quorin::api {

// Recording and upload routes under /api/v1/recordings. Without a context, every request uses
// the process-wide runtime's stores and the limits come from the environment.
Router recordings_router(std::shared_ptr<RecordingsContext> context = nullptr);

}  // namespace quorin::api
