#pragma once
// Every change of a job after its admission: re-read the file under the index lock, judge the
// change, write it atomically, and only then index, log, broadcast and signal it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "jobs/job.h"
#include "jobs/job_store.h"

namespace quorin::api {

inline constexpr std::size_t kMaxJobDocumentBytes = 4194304;
inline constexpr std::string_view kJobResultTooLargeMessage =
    "Job result exceeds the 4 MiB storage limit; retained audio is available.";

// A refused save with what its caller acts on: a result too large to store can never be saved,
// whereas most other refusals may pass when tried again.
struct JobSaveError {
  enum class Code : std::uint8_t { refused, result_too_large };
  // Implicit, so the store's own refusals pass through unchanged.
  JobSaveError(ApiError e, Code c = Code::refused) : error(std::move(e)), code(c) {}
  ApiError error;
  Code code;
};

// The worker's stages and the start-up recovery.
std::expected<Job, JobSaveError> update_job(JobStore& store, const Uuid& id, JobStatus status,
                                            std::optional<RecognitionRecovery> recovery);
// The worker's outcome of an attempt, saved as update_job does and then recorded in the latency
// bookkeeping while the job indexes are still held: a history deletion comes either before the save
// (which then finds no job) or after that record, which it removes with the rest.
std::expected<Job, JobSaveError> save_job_outcome(JobStore& store, const Uuid& id, JobStatus status,
                                                  std::optional<RecognitionRecovery> recovery);
// The user's cancellation of automatic retries.
ApiResult<Job> cancel_job_retries(JobStore& store, const Uuid& id);
// A status change alone (cleanup results and the like).
ApiResult<Job> update_job_status(JobStore& store, const Uuid& id, JobStatus status);

}  // namespace quorin::api
