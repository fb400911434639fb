#pragma once
#include <functional>

#include "batches/context.h"
#include "lib/router.h"

namespace quorin::api {

using BatchContextSource = std::function<ApiResult<BatchContext>()>;

// GET and POST "/api/v1/batches", DELETE "/api/v1/batches/{id}", POST ".../start" and ".../cancel".
Router batches_router(BatchContextSource context);

}  // namespace quorin::api
