#pragma once
#include <memory>

#include "lib/router.h"

namespace quorin::api {

class JobRuntime;

// Transcriptions, jobs, latency statistics and (merged in) the batch routes. Without a runtime of
// its own, every request uses the process-wide one.
Router jobs_router(std::shared_ptr<JobRuntime> runtime = nullptr);
// DELETE /api/v1/history, on the given runtime or the process-wide one.
Handler history_deletion_handler(std::shared_ptr<JobRuntime> runtime);
Response delete_history_route(Request& request);

}  // namespace quorin::api
