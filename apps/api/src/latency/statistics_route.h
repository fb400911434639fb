#pragma once
// GET /api/v1/statistics/latency: the latency records as stored, oldest first.
#include <filesystem>

#include "lib/api_error.h"
#include "lib/router.h"

namespace quorin::api {

class LatencyRegistry;

// The reply for one latency file; a missing or damaged file answers no records.
Response latency_statistics_for(LatencyRegistry& latency, const std::filesystem::path& latency_file);

}  // namespace quorin::api
