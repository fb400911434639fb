#include "writing/modes/store/captured/live_processing.h"

#include "jobs/job_store.h"
#include "lib/store.h"
#include "vocabulary/apply.h"
#include "writing/modes/store/mode_store.h"
#include "writing/modes/store/operations.h"

namespace quorin::api::modes {

namespace fs = std::filesystem;

ApiResult<Job> load_mode_job(const FileModeStore& store, const Uuid& job_id) {
  auto* jobs = store.job_store();
  if (!jobs) return std::unexpected(job_not_found_error());
  return ensure_job_exists(*jobs, job_id);
}

ApiResult<std::optional<CapturedMode>> await_settled_capture(FileModeStore& store, const Uuid& recording_id,
                                                             std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Armed before the read, so a completion written between the read and the wait is not missed.
    const auto seen = store.changes().value();
    auto capture = TRY(read_captured_mode(store, recording_id));
    if (!capture || !capture->context_pending) return capture;
    const auto now = std::chrono::steady_clock::now();
    if (now < deadline) {
      store.changes().wait_past(seen, {}, deadline - now);
      continue;
    }
    // The context never came: give it up. A refusal here (a full budget) is returned, since the
    // snapshot would stay pending and the next look would find the deadline passed again.
    TRY(write_captured_mode(store, recording_id, std::nullopt));
  }
}

ApiResult<ProcessingAttempt> record_unavailable_context(FileModeStore& store, const Job& job,
                                                        const CapturedMode& capture) {
  auto held = store.lock();
  TRY(load_mode_job(store, job.id));
  const auto path = attempt_path(store.dir(), job.id, job.id);
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (ec) return std::unexpected(snapshot_storage_error());
  if (exists) return read_store_record<ProcessingAttempt>(path);
  if (job.status.state != JobStatus::State::succeeded || !job.status.result)
    return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Transcription has not completed."));
  const auto& raw = job.status.result->transcript.raw_text;
  auto input = render_processed_text(TRY(apply_vocabulary(raw, job.request.options.vocabulary)));
  const auto& profile = capture.profile;
  ProcessingAttempt record{
      job.id,
      job.id,
      store.clock().now_ms(),
      profile,
      ProcessRequest{job.id, profile.id, profile.revision, {}},
      std::nullopt,
      raw,
      input,
      kPromptVersion,
      AttemptState::failed(ApiError::permanent(ErrorCode::invalid_request,
                                               "Original context is unavailable. Process the saved "
                                               "transcript with fresh context, or start a new "
                                               "dictation.")),
      {}};
  if (profile.kind == ModeKind::super) {
    record.state = AttemptState::succeeded(input);
    record.diagnostics.original_used = true;
    record.diagnostics.original_reason = ErrorCode::interrupted;
  }
  forget_operation_context(record);
  TRY(ensure_store_dir(path.parent_path()));
  TRY(write_store_json(path, record));
  store.changes().raise();
  return record;
}

ApiResult<std::optional<ProcessingAttempt>> process_captured_recording(const std::shared_ptr<FileModeStore>& store,
                                                                       const Uuid& job_id) {
  auto job = TRY(load_mode_job(*store, job_id));
  if (job.status.state != JobStatus::State::succeeded) return std::nullopt;
  for (auto& record : TRY(recover_mode_operations(*store, job_id)))
    if (record.id == job_id) return std::optional(std::move(record));
  auto capture = TRY(await_settled_capture(*store, job.request.recording_id));
  if (!capture) return std::nullopt;
  // The wait may have lasted seconds: the job may have been canceled meanwhile.
  job = TRY(load_mode_job(*store, job_id));
  if (job.recovery && job.recovery->canceled) return std::nullopt;
  if (capture->context_erased) return std::optional(TRY(record_unavailable_context(*store, job, *capture)));
  ProcessRequest request{job_id, capture->profile.id, capture->profile.revision, capture->context};
  return std::optional(TRY(process_with_mode(store, job_id, std::move(request), std::move(capture->profile))));
}

}  // namespace quorin::api::modes
