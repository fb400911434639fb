#pragma once
#include <memory>

#include "lib/router.h"
#include "limits/request_limits.h"
#include "recordings/context.h"

namespace quorin::api {

// Recording and upload routes under /api/v1/recordings over one context and its limits.
Router recordings_router(std::shared_ptr<RecordingsContext> context);
// The same routes asking `source` for the stores on every request, under `limits` (an error answers
// every request with it).
Router recordings_router(RecordingsContextSource source, ApiResult<std::shared_ptr<RequestLimits>> limits);

}  // namespace quorin::api
