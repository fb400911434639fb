#include "jobs/transitions.h"

#include <limits>

#include "jobs/job_store.h"

namespace quorin::api {

namespace {

using State = JobStatus::State;

bool transition_allowed(const JobStatus& stored, const JobStatus& requested) {
  if (stored == requested) return true;
  switch (stored.state) {
    case State::queued:
      return requested.state == State::transcribing || requested.state == State::failed;
    case State::transcribing:
      return true;
    case State::succeeded:
      // Only the cleanup may move on; the transcript is fixed.
      return requested.state == State::succeeded && stored.result && requested.result &&
             stored.result->transcript == requested.result->transcript;
    case State::failed:
      return false;
  }
  return false;
}

std::uint64_t next_update_time(std::uint64_t stored, std::uint64_t now) {
  auto bumped = stored == std::numeric_limits<std::uint64_t>::max() ? stored : stored + 1;
  return std::max(now, bumped);
}

}  // namespace

ApiError invalid_job_transition_error() {
  return ApiError::permanent(ErrorCode::idempotency_conflict,
                             "Invalid job transition; original request and raw transcript are immutable.");
}

ApiResult<std::optional<Job>> apply_job_transition(const Job& stored, JobStatus status,
                                                   std::optional<RecognitionRecovery> recovery, bool cancel_requested,
                                                   std::uint64_t now_ms, AudioPreparationTable& preparations) {
  if (cancel_requested) {
    if (!stored.status.is_pending()) return std::optional<Job>{};
    if (stored.status.state == State::transcribing) status = JobStatus::transcribing();  // the attempt goes on
  }

  RecognitionRecovery merged = recovery ? std::move(*recovery) : stored.recovery.value_or(RecognitionRecovery{});
  merged.canceled = cancel_requested || merged.canceled || (stored.recovery && stored.recovery->canceled);

  if (merged.canceled) {
    if (status.state == State::queued)
      status = JobStatus::failed(cancel_retries_error());
    else if (status.state == State::transcribing && stored.status.state == State::failed)
      return std::optional<Job>{};
    merged.next_retry_at_ms.reset();
    merged.waiting_for_capacity = false;
  }

  if (!transition_allowed(stored.status, status)) return std::unexpected(invalid_job_transition_error());

  Job next = stored;
  next.recovery = std::move(merged);
  const auto& recording = stored.request.recording_id;
  if (status.state == State::transcribing) {
    (void)preparations.take(recording);  // a summary left from an earlier attempt is stale
  } else if (!status.is_pending()) {
    if (auto summary = preparations.take(recording)) next.audio_preparation = *summary;
  }
  next.status = std::move(status);
  next.updated_at_ms = next_update_time(stored.updated_at_ms, now_ms);
  return std::optional<Job>(std::move(next));
}

}  // namespace quorin::api
