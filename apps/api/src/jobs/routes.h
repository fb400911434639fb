#pragma once
#include "jobs/runtime.h"
#include "lib/router.h"

namespace quorin::api {

// Transcriptions, jobs and latency statistics, each request on the runtime `runtime` answers.
Router jobs_router(RuntimeSource runtime);
// DELETE /api/v1/history, on the runtime `runtime` answers.
Handler history_deletion_handler(RuntimeSource runtime);

}  // namespace quorin::api
