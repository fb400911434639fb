#pragma once
// The transcription worker: passes over the pending jobs, one recognition at a time, with
// automatic retries, capacity waits, the work time-out and durable outcomes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "jobs/job_save.h"
#include "jobs/runtime.h"
#include "limits/work_slots.h"
#include "providers/speech_provider.h"

namespace quorin::api {

inline constexpr std::uint64_t kMaxAutomaticAttempts = 3;
inline constexpr std::uint64_t kFirstRetryDelayMs = 2000;
inline constexpr std::uint64_t kSecondRetryDelayMs = 5000;

ApiError retries_exhausted_error();
ApiError provider_not_registered_error();
ApiError worker_stopped_error();
ApiError work_timeout_error();

// One pass over the pending jobs: unsaved outcomes first, then every pending job in order. The
// error is the storage failure that ended the pass. A requested stop ends it early, leaving a
// running attempt's job "transcribing" for the next start to recover. `next_retry_at_ms`, when
// given, is set to the earliest retry time of the jobs the pass left waiting for one.
ApiResult<void> run_transcription_worker(JobRuntime& runtime, std::stop_token stop = {},
                                         std::optional<std::uint64_t>* next_retry_at_ms = nullptr);

// The recognition of one attempt under the time-out. Nothing when the task ended without a
// result (it crashed) or `stop` was requested. The permits are released on return, also when a
// recognition that ignores cancellation is abandoned at the deadline.
std::optional<ApiResult<Transcript>> run_with_work_timeout(std::shared_ptr<SpeechProvider> provider,
                                                           PreparedAudio audio, TranscriptionOptions options,
                                                           std::chrono::milliseconds limit, WorkPermits permits,
                                                           RecognitionTimer& timer, std::stop_token stop = {});

// The update after a failed recognition (or a failure before one): the failure is appended, and
// a retry is scheduled when the error earns one and fewer than three attempts started.
JobUpdate failed_attempt_update(RecognitionRecovery recovery, ApiError error, bool earns_retry, std::uint64_t now_ms);

// Whether a refused save may succeed when tried again (storage trouble, a full budget), as
// opposed to a job that is gone, a refused change or a result too large to store.
bool save_can_pass_later(const JobSaveError& refusal);

}  // namespace quorin::api
