#pragma once
// GET /api/v1/statistics/latency: the latency records as stored, oldest first.
#include <filesystem>

#include "lib/api_error.h"
#include "lib/router.h"

namespace quorin::api {

// The latency file of the service runtime's data folder.
ApiResult<std::filesystem::path> service_latency_path();

// The reply for one latency file; a missing or damaged file answers no records.
Response latency_statistics_for(const std::filesystem::path& latency_file);
Response latency_statistics(Request& request);

}  // namespace quorin::api
