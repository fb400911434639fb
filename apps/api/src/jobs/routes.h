#pragma once
#include "lib/router.h"

namespace quorin::api {

// Transcriptions, jobs, latency statistics and (merged in) the batch routes.
Router jobs_router();
// DELETE /api/v1/history
Response delete_history_route(Request& request);

}  // namespace quorin::api
