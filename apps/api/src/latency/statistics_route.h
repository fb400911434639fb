#pragma once
// GET /api/v1/statistics/latency: the latency records as stored, oldest first.
#include <filesystem>

#include "lib/api_error.h"
#include "lib/router.h"

namespace quorin::api {

// The latency file of the service's data folder. The data folder is read from QUORIN_DATA_DIR
// until the job runtime owns it; unset, it is a storage error.
ApiResult<std::filesystem::path> service_latency_path();

Response latency_statistics(Request& request);

}  // namespace quorin::api
