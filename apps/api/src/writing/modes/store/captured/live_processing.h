#pragma once
// The live processing of a dictation: once its transcription job has succeeded, the mode captured
// at its start runs on the saved transcript. Its record is the job's live attempt, the operation
// whose id is the job's; a job gets at most one, so every caller may simply ask again.
#include <chrono>
#include <memory>
#include <optional>

#include "jobs/job.h"
#include "writing/modes/records/operation_record.h"
#include "writing/modes/store/captured/captured_mode.h"

namespace quorin::api::modes {

class FileModeStore;

// How long live processing waits for a context that the shell is still capturing.
inline constexpr std::chrono::seconds kContextWait{5};

// The job's live attempt (pending while a super or command mode runs, settled for a regular one),
// started now or found; none when the job has not succeeded, has no captured mode or was
// canceled.
ApiResult<std::optional<ProcessingAttempt>> process_captured_recording(const std::shared_ptr<FileModeStore>& store,
                                                                       const Uuid& job_id);

// The recording's snapshot once its context is no longer pending; at the end of `wait` a context
// still pending is given up (the snapshot is erased). None without a snapshot.
ApiResult<std::optional<CapturedMode>> await_settled_capture(FileModeStore& store, const Uuid& recording_id,
                                                             std::chrono::milliseconds wait = kContextWait);

// The live attempt of a capture whose context was thrown away: failed as unavailable, or, for a
// super mode, succeeded with the transcript itself.
ApiResult<ProcessingAttempt> record_unavailable_context(FileModeStore& store, const Job& job,
                                                        const CapturedMode& capture);

// The stored job through the store's job source.
ApiResult<Job> load_mode_job(const FileModeStore& store, const Uuid& job_id);

}  // namespace quorin::api::modes
