#pragma once
// Settling jobs that a stop left in the middle of a transcription.
#include <cstdint>
#include <vector>

#include "jobs/job.h"
#include "jobs/job_store.h"

namespace quorin::api {

ApiError interrupted_attempt_error();

struct RecoveredJob {
  Uuid id;
  JobStatus status;
  RecognitionRecovery recovery;
};

// The decision for one job found "transcribing": queued again for an automatic retry, or failed.
RecoveredJob recover_interrupted_job(Job job, std::uint64_t now_ms);

// The start-up pass: every pending job that is "transcribing" gets its latency attempt closed and
// the decision saved. Only a failed listing is an error; a failed save is logged and skipped.
ApiResult<void> recover_interrupted_jobs(JobStore& store);

ApiError interrupted_cleanup_error();

// A clean-up's worker ends with the process, so a clean-up still "pending" when the service starts
// will never settle: it is stored as failed (interrupted), and a new request may start it again.
// `jobs` are the job records as just loaded; a failed save is logged and skipped.
void settle_interrupted_cleanups(JobStore& store, const std::vector<Job>& jobs);

}  // namespace quorin::api
