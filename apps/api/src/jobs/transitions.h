#pragma once
// The rules every change of a stored job passes: the request and a finished transcript never
// change, a failed job stays failed, canceled retries stay canceled, and the update time grows.
#include <cstdint>
#include <optional>

#include "jobs/job.h"
#include "jobs/store_ports.h"
#include "lib/api_error.h"

namespace quorin::api {

ApiError invalid_job_transition_error();

// The job to write, nothing when the stored job stays as it is, or the refusal.
ApiResult<std::optional<Job>> apply_job_transition(const Job& stored, JobStatus status,
                                                   std::optional<RecognitionRecovery> recovery, bool cancel_requested,
                                                   std::uint64_t now_ms, AudioPreparationTable& preparations);

}  // namespace quorin::api
