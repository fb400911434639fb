#include "jobs/recovery.h"

#include "jobs/job_save.h"
#include "lib/log.h"
#include "limits/storage_scan.h"

namespace quorin::api {

ApiError interrupted_attempt_error() {
  return ApiError::transient(ErrorCode::interrupted, "Quorin stopped during transcription; saved audio is retained.");
}

RecoveredJob recover_interrupted_job(Job job, std::uint64_t now_ms) {
  auto recovery = std::move(job.recovery).value_or(RecognitionRecovery{});
  if (recovery.attempts_started == 0) return {job.id, JobStatus::queued(), std::move(recovery)};

  recovery.failures.push_back({recovery.attempts_started, now_ms, interrupted_attempt_error()});
  recovery.waiting_for_capacity = false;
  if (recovery.canceled) {
    recovery.next_retry_at_ms.reset();
    return {job.id, JobStatus::failed(cancel_retries_error()), std::move(recovery)};
  }
  if (recovery.attempts_started >= 3) {
    recovery.next_retry_at_ms.reset();
    return {job.id, JobStatus::failed(interrupted_attempt_error()), std::move(recovery)};
  }
  recovery.next_retry_at_ms = saturating_add(now_ms, recovery.attempts_started < 2 ? 2000 : 5000);
  return {job.id, JobStatus::queued(), std::move(recovery)};
}

ApiResult<void> recover_interrupted_jobs(JobStore& store) {
  auto jobs = TRY(collect_jobs(store));
  for (auto& job : jobs) {
    if (job.status.state != JobStatus::State::transcribing) continue;
    store.latency->close_attempt(latency_path(store), job.id);
    auto change = recover_interrupted_job(std::move(job), store.clock.now_ms());
    if (!update_job(store, change.id, std::move(change.status), std::move(change.recovery)))
      log::warn("Job recovery write deferred; retained history remains readable");
  }
  return {};
}

ApiError interrupted_cleanup_error() {
  return ApiError::transient(ErrorCode::interrupted,
                             "Cleanup was interrupted. The original transcript is available; retry cleanup.");
}

void settle_interrupted_cleanups(JobStore& store, const std::vector<Job>& jobs) {
  for (const auto& job : jobs) {
    if (job.status.state != JobStatus::State::succeeded || !job.status.result ||
        job.status.result->cleanup.state != CleanupResult::State::pending)
      continue;
    auto result = *job.status.result;
    result.cleanup = CleanupResult::failed(interrupted_cleanup_error());
    if (!update_job_status(store, job.id, JobStatus::succeeded(std::move(result))))
      log::warn("An interrupted cleanup could not be marked failed; the original transcript is retained");
  }
}

}  // namespace quorin::api
